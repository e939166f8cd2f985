// The settings store over QSettings: one INI file in the user's config folder
// (Hollowfinch/Quillorama.ini), registry key paths as groups. Tests pass a
// file of their own.
#pragma once
#include <QSettings>
#include <memory>

#include "platform/settings.h"

class QtSettingsStore : public SettingsStore {
 public:
  // The user's own store.
  QtSettingsStore();
  // A store in the given INI file (tests, tools).
  explicit QtSettingsStore(const QString& iniPath);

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
  void Flush() override;

  QString FileName() const { return settings_->fileName(); }

 private:
  static QString Path(const std::string& key, const std::string& name);
  static QString Group(const std::string& key);
  std::unique_ptr<QSettings> settings_;
};
