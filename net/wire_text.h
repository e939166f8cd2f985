// Texts travel between copies as bytes of one code page, whatever language
// the interface shows: CP949 by default, so every copy reads the names and
// chat of the others. The program itself works in UTF-8; this converts at the
// wire's edge. The code page is a setting ("NetCodePage").
#pragma once
#include <cstddef>
#include <string>

class WireText {
 public:
  static constexpr const char* kDefaultCodePage = "CP949";
  static constexpr const char* kSettingName = "NetCodePage";
  static constexpr size_t kFieldBytes = 16;

  explicit WireText(std::string codePage = kDefaultCodePage);
  // The code page stored in the settings, or the default.
  static WireText FromSettings();

  const std::string& CodePage() const { return codePage_; }
  // UTF-8 text to wire bytes, cut at a character boundary to at most
  // `maxBytes`. A character the code page lacks becomes '?'.
  std::string Encode(const std::string& utf8, size_t maxBytes) const;
  // A 16-byte text field (names, passwords): the whole text encoded, then
  // cut at 16 bytes exactly as every peer cuts it, even inside a character,
  // so that two copies compare the same bytes. A cut character decodes as
  // U+FFFD.
  std::string EncodeField(const std::string& utf8) const;
  // Wire bytes to UTF-8; a byte sequence the code page does not define
  // becomes U+FFFD.
  std::string Decode(const std::string& bytes) const;

 private:
  std::string codePage_;
};
