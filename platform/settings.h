// The settings store that stands in for the current user's registry. Keys are
// registry paths ("Software\\Hollowfinch\\Quillorama\\Pen0") and values keep
// their registry types: a 32-bit integer, a string, or binary bytes (a float
// is stored as the 8 bytes of a double, a Boolean as the integer 0 or 1).
// A value that is absent or of another type reads as std::nullopt; callers
// then keep their default.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  virtual bool KeyExists(const std::string& key) const = 0;
  virtual bool ValueExists(const std::string& key, const std::string& name) const = 0;
  virtual std::vector<std::string> ValueNames(const std::string& key) const = 0;

  virtual std::optional<int32_t> ReadInteger(const std::string& key,
                                             const std::string& name) const = 0;
  virtual std::optional<std::string> ReadString(const std::string& key,
                                                const std::string& name) const = 0;
  virtual std::optional<std::vector<uint8_t>> ReadBinary(const std::string& key,
                                                         const std::string& name) const = 0;

  virtual void WriteInteger(const std::string& key, const std::string& name, int32_t value) = 0;
  virtual void WriteString(const std::string& key, const std::string& name,
                           const std::string& value) = 0;
  virtual void WriteBinary(const std::string& key, const std::string& name,
                           const std::vector<uint8_t>& value) = 0;

  virtual void DeleteValue(const std::string& key, const std::string& name) = 0;
  // Removes the key with its values and subkeys.
  virtual void DeleteKey(const std::string& key) = 0;
  // Makes what was written durable (a no-op for stores in memory).
  virtual void Flush() {}

  // A registry float: 8 bytes of a little-endian IEEE double. Anything else
  // (wrong size, NaN, infinity) reads as absent.
  std::optional<double> ReadFloat(const std::string& key, const std::string& name) const;
  void WriteFloat(const std::string& key, const std::string& name, double value);
  // A registry Boolean: an integer, non-zero is true.
  std::optional<bool> ReadBool(const std::string& key, const std::string& name) const;
  void WriteBool(const std::string& key, const std::string& name, bool value);
};

// The process's store. Until the program installs its own this is an empty
// store in memory, so code and tests that never install one touch no file.
SettingsStore& Settings();
// Installs a store; nullptr restores the store in memory. The caller keeps
// ownership.
void SetSettings(SettingsStore* store);

// A store in memory: the fake for tests and the default.
class MemorySettingsStore : public SettingsStore {
 public:
  using Value = std::variant<int32_t, std::string, std::vector<uint8_t>>;

  bool KeyExists(const std::string& key) const override;
  bool ValueExists(const std::string& key, const std::string& name) const override;
  std::vector<std::string> ValueNames(const std::string& key) const override;
  std::optional<int32_t> ReadInteger(const std::string& key,
                                     const std::string& name) const override;
  std::optional<std::string> ReadString(const std::string& key,
                                        const std::string& name) const override;
  std::optional<std::vector<uint8_t>> ReadBinary(const std::string& key,
                                                 const std::string& name) const override;
  void WriteInteger(const std::string& key, const std::string& name, int32_t value) override;
  void WriteString(const std::string& key, const std::string& name,
                   const std::string& value) override;
  void WriteBinary(const std::string& key, const std::string& name,
                   const std::vector<uint8_t>& value) override;
  void DeleteValue(const std::string& key, const std::string& name) override;
  void DeleteKey(const std::string& key) override;

 private:
  const Value* Find(const std::string& key, const std::string& name) const;
  // Key paths compared without regard to case or a trailing backslash, as the
  // registry does.
  static std::string Normal(const std::string& key);
  std::map<std::string, std::map<std::string, Value>> keys_;
};

// Installs a store for the lifetime of a scope (tests).
class ScopedSettings {
 public:
  explicit ScopedSettings(SettingsStore& store) { SetSettings(&store); }
  ~ScopedSettings() { SetSettings(nullptr); }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
};

// The program's own registry key.
inline constexpr const char* kQuilloramaKey = "Software\\Hollowfinch\\Quillorama";
