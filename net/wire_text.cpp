/*
 * Converts text between UTF-8 and the wire's code page with iconv, one character at a time, so a
 * character that fails becomes '?' or U+FFFD on its own without losing the rest of the text. The
 * Iconv wrapper resets its state before each conversion, and each Encode and Decode call opens a
 * fresh one. The constructor checks both directions once and falls back to the default code page.
 * ASCII bytes pass through unchanged both ways, and Encode stops only between whole characters.
 */
#include "net/wire_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/settings.h"

namespace {

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one whole unit; nullopt when it cannot be converted.
  std::optional<std::string> Convert(const char* src, size_t len) {
    // Resets the conversion state so that a previous failed call cannot affect this unit.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[64];
    char* in = const_cast<char*>(src);
    size_t inLeft = len;
    char* o = out;
    size_t outLeft = sizeof out;
    // A call that fails, or that stops with input left over (an incomplete unit), counts as no
    // character.
    if (iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
      return std::nullopt;
    return std::string(out, sizeof out - outLeft);
  }

  // Converts as much of [src, src+len) as forms one character; returns the
  // bytes consumed (0 when the next bytes are not a valid character).
  size_t ConvertOne(const char* src, size_t len, std::string& dst) {
    // Tries prefixes of 1 to 4 bytes, shortest first, and keeps the first one that converts
    // completely.
    for (size_t n = 1; n <= len && n <= 4; ++n) {
      if (auto r = Convert(src, n)) {
        dst += *r;
        return n;
      }
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence starting with `lead`, 0 when it is no lead.
size_t Utf8Length(unsigned char lead) {
  // Checks the lead-byte bit patterns 110xxxxx, 1110xxxx and 11110xxx. For example, 0xE2 & 0xF0 ==
  // 0xE0 gives 3. A continuation byte (10xxxxxx) gives 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

WireText::WireText(std::string codePage) : codePage_(std::move(codePage)) {
  // A name iconv cannot open in either direction is replaced by the default, so Encode and Decode
  // never run with a code page known to be unusable.
  if (!Iconv("UTF-8", codePage_).ok() || !Iconv(codePage_, "UTF-8").ok())
    codePage_ = kDefaultCodePage;
}

WireText WireText::FromSettings() {
  // A missing or empty setting gives the default. An unusable name is replaced in the constructor.
  if (auto name = Settings().ReadString(kQuilloramaKey, kSettingName); name && !name->empty())
    return WireText(*name);
  return WireText();
}

std::string WireText::Encode(const std::string& utf8, size_t maxBytes) const {
  Iconv cv(codePage_, "UTF-8");
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t n = Utf8Length(static_cast<unsigned char>(utf8[i]));
    std::optional<std::string> converted;
    // A stray continuation byte, or a sequence cut off by the end of the text, is replaced by '?'
    // and skipped one byte at a time.
    if (n == 0 || i + n > utf8.size()) {
      n = 0;  // not UTF-8: one byte becomes '?'
    } else if (n > 1 && cv.ok()) {
      converted = cv.Convert(utf8.data() + i, n);
    }
    const char* piece = "?";
    size_t size = 1;
    if (n == 1) {
      piece = utf8.data() + i;
    } else if (converted) {
      piece = converted->data();
      size = converted->size();
    }
    // Stops before a character that would overflow the limit. For example, with 3 bytes written, a
    // 2-byte character and maxBytes 4, the output stays at 3 bytes.
    if (out.size() + size > maxBytes) break;
    out.append(piece, size);
    // An invalid byte left n at 0, so it still advances by one.
    n = std::max<size_t>(n, 1);
    i += n;
  }
  return out;
}

std::string WireText::EncodeField(const std::string& utf8) const {
  // Encodes everything first, then cuts hard, even inside a character.
  std::string bytes = Encode(utf8, std::string::npos);
  if (bytes.size() > kFieldBytes) bytes.resize(kFieldBytes);
  return bytes;
}

std::string WireText::Decode(const std::string& bytes) const {
  Iconv cv("UTF-8", codePage_);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Bytes below 0x80 are copied unchanged without going through iconv.
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t used = cv.ok() ? cv.ConvertOne(bytes.data() + i, bytes.size() - i, out) : 0;
    // Emits U+FFFD as UTF-8 and skips only one byte, so the next byte gets its own chance to start
    // a character.
    if (used == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      i += used;
    }
  }
  return out;
}
