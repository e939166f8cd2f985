#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a Linux desktop
# finds there: the programs, the desktop entry, the icons, the AppStream
# metadata, the manual page, and the file types, which must recognise a
# document and an event file also when renamed without their extension.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
id=com.hollowfinch.Quillorama
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
need() { command -v "$1" >/dev/null || { echo "missing tool $1 (scripts/deps installs it)" >&2; exit 1; }; }
for t in desktop-file-validate appstreamcli update-mime-database xdg-mime file man; do need "$t"; done

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }

# The tree: the program and the two tools a user runs, nothing else in bin/;
# the test helpers are not installed anywhere.
programs="quillorama quillorama-replay quillorama-tablet-probe"
for p in $programs; do
  [ -x "$prefix/bin/$p" ] || bad "bin/$p is not an installed program"
done
extra=$(cd "$prefix/bin" && ls | grep -vxF -e quillorama -e quillorama-replay -e quillorama-tablet-probe || true)
[ -z "$extra" ] || bad "bin/ holds more than the programs: $extra"
for helper in quillorama-room-copy quillorama-instance-probe; do
  found=$(find "$prefix" -name "$helper*" | head -1)
  [ -z "$found" ] || bad "the test helper $helper is installed: ${found#$prefix/}"
done
for f in share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/mime/packages/$id.xml share/man/man1/quillorama.1 \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/icons/hicolor/scalable/mimetypes/application-x-quillorama-document.svg \
         share/icons/hicolor/scalable/mimetypes/application-x-quillorama-events.svg; do
  [ -s "$prefix/$f" ] || bad "$f is missing"
done
# Every bitmap icon is a PNG of the size its folder says.
png_check() {
  local path=$1 size=$2
  if [ ! -f "$path" ]; then bad "${path#$prefix/} is missing"; return; fi
  file -b "$path" | grep -q "PNG image data, $size x $size" || bad "${path#$prefix/} is not ${size}x$size"
}
for size in 16 22 24 32 48 64 128 256 512; do
  png_check "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" "$size"
done
for size in 16 32 48 128 256; do
  for kind in document events; do
    png_check "$prefix/share/icons/hicolor/${size}x$size/mimetypes/application-x-quillorama-$kind.png" "$size"
  done
done

# The installed program answers without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ASAN_OPTIONS=detect_leaks=0 \
          "$prefix/bin/quillorama" --version) || bad "quillorama --version failed"
[[ $version == "Quillorama "* ]] || bad "quillorama --version printed: $version"
# --help in the language of the locale: C, POSIX and no locale are English,
# a Korean locale Korean.
help_in() {
  env -i PATH="$PATH" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" ASAN_OPTIONS=detect_leaks=0 \
    "$@" "$prefix/bin/quillorama" --help
}
for locale in C C.UTF-8 POSIX; do
  help_in LANG=$locale | grep -q '^Usage: quillorama' || bad "--help under LANG=$locale is not English"
done
help_in | grep -q '^Usage: quillorama' || bad "--help without a locale is not English"
help_in LC_ALL=C LANG=ko_KR.UTF-8 | grep -q '^Usage: quillorama' || bad "--help under LC_ALL=C is not English"
help_in LANG=ko_KR.UTF-8 | grep -q '사용법' || bad "--help under a Korean locale is not Korean"
# The tablet probe answers without a window.
probe=$prefix/bin/quillorama-tablet-probe
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ASAN_OPTIONS=detect_leaks=0 "$probe" --help) ||
  bad "quillorama-tablet-probe --help failed"
[[ $out == "Usage: quillorama-tablet-probe"* ]] || bad "quillorama-tablet-probe --help printed: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ASAN_OPTIONS=detect_leaks=0 "$probe" --version) ||
  bad "quillorama-tablet-probe --version failed"
[[ $out == "quillorama-tablet-probe (Quillorama "*")" ]] || bad "quillorama-tablet-probe --version printed: $out"
cp "$src/fuzz/corpus/document_file/small" "$tmp/small.wpb"
ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/quillorama-replay" "$tmp/small.wpb" >/dev/null ||
  bad "the installed quillorama-replay cannot open a document"

# The desktop entry.
desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || bad "desktop-file-validate refused the desktop entry"
grep -qx 'Exec=quillorama %F' "$desktop" || bad "Exec does not hand the files over with %F"
grep -q '^Categories=.*RasterGraphics' "$desktop" || bad "no raster graphics category"
grep -q '^Name\[ko\]=' "$desktop" && grep -q '^Comment\[ko\]=' "$desktop" || bad "no Korean name or comment"
grep -qx "Icon=$id" "$desktop" || bad "the icon is not the installed one"
# Docks match the program's windows to the entry by StartupWMClass, which
# names the instance or the class of the windows' WM_CLASS ("quillorama",
# "Quillorama"): one of the two the installed program really sets.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wm_class" ] || bad "no StartupWMClass"
if command -v Xvfb >/dev/null && command -v xprop >/dev/null && command -v xwininfo >/dev/null; then
  exec {fd}<> <(:)
  Xvfb -displayfd $fd -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -t 10 -u $fd num || true
  if [ -n "${num:-}" ]; then
    mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
    env -u WAYLAND_DISPLAY DISPLAY=:$num XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
      XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
      "$prefix/bin/quillorama" >"$tmp/program.log" 2>&1 &
    program=$!
    classes=""
    for _ in $(seq 1 300); do
      classes=$(for w in $(DISPLAY=:$num xwininfo -root -children 2>/dev/null | awk '/"Quillorama/ {print $1}'); do
                  DISPLAY=:$num xprop -id "$w" WM_CLASS 2>/dev/null; done | sort -u)
      [ -n "$classes" ] && break
      sleep 0.1
    done
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    echo "$classes" | grep -q "= \"$wm_class\",\|, \"$wm_class\"\$" ||
      bad "StartupWMClass=$wm_class is not the program's X window class: ${classes:-no window}"
  else
    echo "Xvfb did not start: the window class is not checked" >&2
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  exec {fd}>&-
fi
# Every file type the entry claims is one the MIME package defines.
mime_xml=$prefix/share/mime/packages/$id.xml
types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' ')
[ "$(echo $types | wc -w)" -eq 2 ] || bad "MimeType= should list the two file types: $types"
for t in $types; do grep -q "type=\"$t\"" "$mime_xml" || bad "$t is not in the MIME package"; done

# AppStream.
metainfo=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$tmp/as.log" 2>&1 || { cat "$tmp/as.log"; bad "appstreamcli refused the metainfo"; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || bad "launchable is not the desktop entry"
grep -q '<screenshot type="default">' "$metainfo" || bad "no screenshot"
# The rooms' chat between painters is not moderated.
grep -q '<content_attribute id="social-chat">intense</content_attribute>' "$metainfo" ||
  bad "the content rating does not declare the rooms' unmoderated chat"

# Every installed program has a manual page of its own that formats without
# warnings and names it.
for p in $(ls "$prefix/bin"); do
  page=$prefix/share/man/man1/$p.1
  if [ ! -s "$page" ]; then bad "no manual page for $p"; continue; fi
  grep -q '^\.so' "$page" && bad "the manual page of $p only points elsewhere"
  warnings=$(MANWIDTH=80 man --warnings=all -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || bad "the manual page of $p has warnings: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n '/^NAME/,/^[A-Z]/p' | grep -Eq "^ *$p +-" ||
    bad "the manual page of $p does not name it"
done
[ -z "$(ls "$prefix/share/man/man1" | grep -v -e '^quillorama.1$' -e '^quillorama-replay.1$' -e '^quillorama-tablet-probe.1$')" ] ||
  bad "manual pages of programs that are not installed"

# The file types, in a data folder of their own.
export XDG_DATA_HOME=$tmp/xdg XDG_DATA_DIRS=/usr/share
# xdg-mime asks the desktop's own tool when it knows the desktop; the
# shared database is what every one of them reads.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$XDG_DATA_HOME/mime/packages"
cp "$mime_xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime"
cp "$src/fuzz/corpus/document_file/small" "$tmp/picture"
cp "$src/fuzz/corpus/event_file/strokes" "$tmp/drawing.wpe"
cp "$src/fuzz/corpus/event_file/strokes" "$tmp/drawing"
cp "$src/fuzz/corpus/event_file/canvas" "$tmp/DRAWING.WPE"
# The other new-canvas code an event file may begin with.
{ printf '\x08\x02'; tail -c +3 "$src/fuzz/corpus/event_file/canvas"; } >"$tmp/large-canvas"
printf 'WPB2 is how this note begins, but it is text\n' >"$tmp/note.txt"
expect_type() {
  local got
  got=$(xdg-mime query filetype "$1" 2>/dev/null || true)
  [ "$got" = "$2" ] || bad "$(basename "$1"): $got, not $2"
}
expect_type "$tmp/small.wpb" application/x-quillorama-document
expect_type "$tmp/picture" application/x-quillorama-document
expect_type "$tmp/drawing.wpe" application/x-quillorama-events
expect_type "$tmp/drawing" application/x-quillorama-events
expect_type "$tmp/DRAWING.WPE" application/x-quillorama-events
expect_type "$tmp/large-canvas" application/x-quillorama-events
expect_type "$tmp/note.txt" text/plain

[ $fail -eq 0 ] && echo "install tree, desktop entry, AppStream, manual page and file types: OK"
exit $fail
