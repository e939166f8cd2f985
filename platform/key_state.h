// Whether a key is held at this moment, by Windows virtual-key code (VK_TAB
// 0x09, VK_SHIFT 0x10, VK_CONTROL 0x11, VK_MENU 0x12, VK_SPACE 0x20, 'A'..'Z').
// The program reads key state when it needs it instead of tracking messages;
// the Qt implementation keeps the table from an application event filter.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace vk {
constexpr int Tab = 0x09;
constexpr int Return = 0x0D;
constexpr int Shift = 0x10;
constexpr int Control = 0x11;
constexpr int Menu = 0x12;  // Alt
constexpr int Escape = 0x1B;
constexpr int Space = 0x20;
constexpr int Delete = 0x2E;
constexpr int Insert = 0x2D;
}  // namespace vk

class KeyStateSource {
 public:
  virtual ~KeyStateSource() = default;
  virtual bool IsDown(int virtualKey) const = 0;
};

// True while the key is held. With no source installed, every key is up.
bool IsKeyDown(int virtualKey);

// Installs a key-state source; nullptr uninstalls. The caller keeps ownership.
void SetKeyStateSource(const KeyStateSource* source);

// A key table set by hand (tests) and the base of the Qt filter.
class KeyTable : public KeyStateSource {
 public:
  bool IsDown(int virtualKey) const override {
    return virtualKey >= 0 && virtualKey < 256 && down_[static_cast<size_t>(virtualKey)];
  }
  void Press(int virtualKey) { Set(virtualKey, true); }
  void Release(int virtualKey) { Set(virtualKey, false); }
  void ReleaseAll() { down_.fill(false); }
  void Set(int virtualKey, bool down) {
    if (virtualKey >= 0 && virtualKey < 256) down_[static_cast<size_t>(virtualKey)] = down;
  }

 private:
  std::array<bool, 256> down_{};
};

// Installs a key table for the lifetime of a scope (tests).
class ScopedKeyState {
 public:
  explicit ScopedKeyState(const KeyStateSource& source) { SetKeyStateSource(&source); }
  ~ScopedKeyState() { SetKeyStateSource(nullptr); }
  ScopedKeyState(const ScopedKeyState&) = delete;
  ScopedKeyState& operator=(const ScopedKeyState&) = delete;
};
