/*
 * Maps the key-and-name settings interface onto one QSettings INI store. A key becomes a group
 * path and a name becomes the last segment under it, both built by Group and Path. Reads look at
 * the stored QVariant's type: byte arrays are returned only by ReadBinary, and everything else is
 * read through its string form. Writes change QSettings' copy, and Flush puts it on disk. The
 * methods that list or test a group open it with beginGroup and close it with endGroup on the
 * shared QSettings object, so each such pair must stay balanced.
 */
#include "platform/qt/qt_settings.h"

#include <QByteArray>
#include <QMetaType>

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            "Hollowfinch", "Quillorama")) {}

QtSettingsStore::QtSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

// Backslash separators become QSettings' slashes and trailing slashes are dropped, so "Tools\Pen\"
// gives the group "Tools/Pen".
QString QtSettingsStore::Group(const std::string& key) {
  QString g = QString::fromStdString(key);
  g.replace('\\', '/');
  while (g.endsWith('/')) g.chop(1);
  return g;
}

QString QtSettingsStore::Path(const std::string& key, const std::string& name) {
  // Value names may hold characters QSettings treats as separators; those are
  // replaced so a name can never reach into another group.
  QString n = QString::fromStdString(name);
  n.replace('/', '_').replace('\\', '_');
  return Group(key) + '/' + n;
}

bool QtSettingsStore::KeyExists(const std::string& key) const {
  // allKeys is recursive, so a group holding values only in subgroups still exists, and a group
  // with no values anywhere under it does not.
  settings_->beginGroup(Group(key));
  const bool exists = !settings_->allKeys().isEmpty();
  settings_->endGroup();
  return exists;
}

bool QtSettingsStore::ValueExists(const std::string& key, const std::string& name) const {
  return settings_->contains(Path(key, name));
}

std::vector<std::string> QtSettingsStore::ValueNames(const std::string& key) const {
  std::vector<std::string> names;
  settings_->beginGroup(Group(key));
  // childKeys lists only the group's direct values, not those of subgroups.
  for (const QString& k : settings_->childKeys()) names.push_back(k.toStdString());
  settings_->endGroup();
  return names;
}

std::optional<int32_t> QtSettingsStore::ReadInteger(const std::string& key,
                                                    const std::string& name) const {
  const QVariant v = settings_->value(Path(key, name));
  // A byte array is never taken as a number; ReadBinary is the only reader that returns one.
  if (!v.isValid() || v.typeId() == QMetaType::QByteArray) return std::nullopt;
  bool ok = false;
  // Going through the text accepts both an int stored by WriteInteger and hand-written INI text,
  // with surrounding spaces trimmed.
  const qlonglong n = v.toString().trimmed().toLongLong(&ok);
  // Accepts anything from INT32_MIN to UINT32_MAX: 4294967295 passes and comes back as -1 through
  // the cast below, while 4294967296 gives nullopt.
  if (!ok || n < INT32_MIN || n > UINT32_MAX) return std::nullopt;
  // A registry DWORD written as unsigned reads back as the same 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(n));
}

std::optional<std::string> QtSettingsStore::ReadString(const std::string& key,
                                                       const std::string& name) const {
  const QVariant v = settings_->value(Path(key, name));
  if (!v.isValid() || v.typeId() == QMetaType::QByteArray) return std::nullopt;
  // An unquoted INI value containing commas is parsed by QSettings into a list; joining it with
  // commas returns it as one string.
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(',').toStdString();
  return v.toString().toStdString();
}

std::optional<std::vector<uint8_t>> QtSettingsStore::ReadBinary(const std::string& key,
                                                                const std::string& name) const {
  const QVariant v = settings_->value(Path(key, name));
  // Only a value stored as a byte array counts, so text is never returned as binary.
  if (!v.isValid() || v.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray b = v.toByteArray();
  return std::vector<uint8_t>(b.begin(), b.end());
}

void QtSettingsStore::WriteInteger(const std::string& key, const std::string& name,
                                   int32_t value) {
  settings_->setValue(Path(key, name), value);
}

void QtSettingsStore::WriteString(const std::string& key, const std::string& name,
                                  const std::string& value) {
  settings_->setValue(Path(key, name), QString::fromStdString(value));
}

void QtSettingsStore::WriteBinary(const std::string& key, const std::string& name,
                                  const std::vector<uint8_t>& value) {
  settings_->setValue(Path(key, name),
                      QByteArray(reinterpret_cast<const char*>(value.data()),
                                 static_cast<qsizetype>(value.size())));
}

void QtSettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  // QSettings::remove also removes any subgroup whose path equals this value's path.
  settings_->remove(Path(key, name));
}

void QtSettingsStore::DeleteKey(const std::string& key) { settings_->remove(Group(key)); }

// sync writes pending changes to the file and reads in changes made to it by other processes.
void QtSettingsStore::Flush() { settings_->sync(); }
