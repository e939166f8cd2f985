/*
 * Implements the typed helpers that every store shares, the process-wide store switch, and the
 * store in memory. ReadFloat and WriteFloat carry a double as eight little-endian bytes over
 * ReadBinary and WriteBinary, and the Boolean pair rides on the integer calls, so any store gets
 * them from its three primitive types. MemorySettingsStore keeps a map from normalized key path to
 * a map of value names, so every lookup, write and delete first passes its key through Normal.
 * Subkeys are not stored apart but found by prefix, both when asking whether a key exists and when
 * deleting one.
 */
#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

std::optional<double> SettingsStore::ReadFloat(const std::string& key,
                                               const std::string& name) const {
  const auto bytes = ReadBinary(key, name);
  if (!bytes || bytes->size() != sizeof(double)) return std::nullopt;
  uint64_t bits = 0;
  // Byte 0 ends up lowest: the loop starts at byte 7 and shifts each earlier byte in below it, so
  // the bytes 01 00 00 00 00 00 00 00 give bits 1.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | (*bytes)[static_cast<size_t>(i)];
  double value = 0;
  // memcpy reinterprets the bits as a double without the undefined behaviour of a pointer cast.
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

void SettingsStore::WriteFloat(const std::string& key, const std::string& name, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::vector<uint8_t> bytes(8);
  // Lowest byte first, the inverse of ReadFloat's loop; both sides work by shifts, so a round trip
  // gives the same double whatever the host's byte order.
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  WriteBinary(key, name, bytes);
}

std::optional<bool> SettingsStore::ReadBool(const std::string& key,
                                            const std::string& name) const {
  const auto v = ReadInteger(key, name);
  if (!v) return std::nullopt;
  return *v != 0;
}

void SettingsStore::WriteBool(const std::string& key, const std::string& name, bool value) {
  WriteInteger(key, name, value ? 1 : 0);
}

namespace {
// A function-local static, so the default store is built on first use and does not depend on the
// order in which files' statics are initialized.
MemorySettingsStore& DefaultStore() {
  static MemorySettingsStore store;
  return store;
}
SettingsStore* g_store = nullptr;
}  // namespace

// Every caller goes through here, so SetSettings redirects all later reads and writes; only the
// pointer is kept.
SettingsStore& Settings() { return g_store ? *g_store : DefaultStore(); }

void SetSettings(SettingsStore* store) { g_store = store; }

// Trailing slashes and backslashes are stripped first, then each slash becomes a backslash and
// each letter is lowered: "Soft/Pen0\" becomes "soft\pen0".
std::string MemorySettingsStore::Normal(const std::string& key) {
  std::string out = key;
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  for (char& c : out) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

const MemorySettingsStore::Value* MemorySettingsStore::Find(const std::string& key,
                                                            const std::string& name) const {
  // Only the key path is normalized; value names must match exactly, case included.
  const auto k = keys_.find(Normal(key));
  if (k == keys_.end()) return nullptr;
  const auto v = k->second.find(name);
  return v == k->second.end() ? nullptr : &v->second;
}

bool MemorySettingsStore::KeyExists(const std::string& key) const {
  // A key exists when it was written itself or when a stored key lies below it: for "a\b", "a\b\c"
  // counts, but "a\bc" does not, because the next character must be a backslash.
  const std::string n = Normal(key);
  for (const auto& [k, values] : keys_)
    if (k == n || (k.size() > n.size() && k.compare(0, n.size(), n) == 0 && k[n.size()] == '\\'))
      return true;
  return false;
}

bool MemorySettingsStore::ValueExists(const std::string& key, const std::string& name) const {
  return Find(key, name) != nullptr;
}

// Names come out in the inner map's sorted order; an unknown key gives an empty list.
std::vector<std::string> MemorySettingsStore::ValueNames(const std::string& key) const {
  std::vector<std::string> names;
  const auto k = keys_.find(Normal(key));
  if (k != keys_.end())
    for (const auto& [name, value] : k->second) names.push_back(name);
  return names;
}

std::optional<int32_t> MemorySettingsStore::ReadInteger(const std::string& key,
                                                        const std::string& name) const {
  const Value* v = Find(key, name);
  // A value stored under another type reads as absent; it is never converted.
  if (!v || !std::holds_alternative<int32_t>(*v)) return std::nullopt;
  return std::get<int32_t>(*v);
}

std::optional<std::string> MemorySettingsStore::ReadString(const std::string& key,
                                                           const std::string& name) const {
  const Value* v = Find(key, name);
  if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
  return std::get<std::string>(*v);
}

std::optional<std::vector<uint8_t>> MemorySettingsStore::ReadBinary(
    const std::string& key, const std::string& name) const {
  const Value* v = Find(key, name);
  if (!v || !std::holds_alternative<std::vector<uint8_t>>(*v)) return std::nullopt;
  return std::get<std::vector<uint8_t>>(*v);
}

void MemorySettingsStore::WriteInteger(const std::string& key, const std::string& name,
                                       int32_t value) {
  // operator[] creates the key on its first write; a later write of another type under the same
  // name replaces both the value and its type.
  keys_[Normal(key)][name] = value;
}

void MemorySettingsStore::WriteString(const std::string& key, const std::string& name,
                                      const std::string& value) {
  keys_[Normal(key)][name] = value;
}

void MemorySettingsStore::WriteBinary(const std::string& key, const std::string& name,
                                      const std::vector<uint8_t>& value) {
  keys_[Normal(key)][name] = value;
}

void MemorySettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  const auto k = keys_.find(Normal(key));
  // The key's entry stays even after its last value goes, so KeyExists still reports it.
  if (k != keys_.end()) k->second.erase(name);
}

void MemorySettingsStore::DeleteKey(const std::string& key) {
  const std::string n = Normal(key);
  // Removes the key and every key below it by the same prefix rule as KeyExists; an unknown key
  // changes nothing.
  std::erase_if(keys_, [&](const auto& entry) {
    const std::string& k = entry.first;
    return k == n || (k.size() > n.size() && k.compare(0, n.size(), n) == 0 && k[n.size()] == '\\');
  });
}
