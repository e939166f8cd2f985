/*
 * Runs the same checks on the in-memory store and on the QSettings store over an INI file: typed
 * values round trip, a read of the wrong type is simply absent, values and whole key subtrees can
 * be deleted, and the QSettings store keeps its values across reopening.
 */
#include "platform/settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "platform/qt/qt_settings.h"

namespace {
// A parent of this path, such as its first two parts, counts as an existing key once the path
// holds values.
const std::string kKey = "Software\\Hollowfinch\\Quillorama\\Test";

// Both stores must behave alike: the engine is tested on the one in memory
// and the program runs on the one over QSettings.
class SettingsStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      store_ = std::make_unique<QtSettingsStore>(dir_.filePath("s.ini"));
    } else {
      store_ = std::make_unique<MemorySettingsStore>();
    }
  }
  // Declared before store_, so the store is destroyed before its directory.
  QTemporaryDir dir_;
  std::unique_ptr<SettingsStore> store_;
};
}  // namespace

TEST_P(SettingsStoreTest, ValuesKeepTheirTypes) {
  SettingsStore& s = *store_;
  EXPECT_FALSE(s.KeyExists(kKey));
  s.WriteInteger(kKey, "Left", -12);
  s.WriteString(kKey, "Path", "/home/u/그림");
  s.WriteFloat(kKey, "Gamma", 0.1);
  s.WriteBool(kKey, "On", true);
  s.Flush();
  EXPECT_TRUE(s.KeyExists(kKey));
  EXPECT_TRUE(s.KeyExists("Software\\Hollowfinch"));
  EXPECT_EQ(s.ReadInteger(kKey, "Left"), -12);
  EXPECT_EQ(s.ReadString(kKey, "Path"), "/home/u/그림");
  EXPECT_EQ(s.ReadFloat(kKey, "Gamma"), 0.1);
  // A float is held as 8 bytes and can also be read as binary.
  EXPECT_EQ(s.ReadBinary(kKey, "Gamma")->size(), 8u);
  EXPECT_EQ(s.ReadBool(kKey, "On"), true);
  // A value read as another type is absent, never an error.
  EXPECT_FALSE(s.ReadInteger(kKey, "Gamma"));
  EXPECT_FALSE(s.ReadFloat(kKey, "Left"));
  EXPECT_FALSE(s.ReadInteger(kKey, "Missing"));
  // Three bytes are too short for a float, so ReadFloat gives nothing.
  s.WriteBinary(kKey, "Short", {1, 2, 3});
  EXPECT_FALSE(s.ReadFloat(kKey, "Short"));
  s.WriteFloat(kKey, "Bad", std::nan(""));
  EXPECT_FALSE(s.ReadFloat(kKey, "Bad"));
}

TEST_P(SettingsStoreTest, DeleteValueAndKey) {
  SettingsStore& s = *store_;
  s.WriteInteger(kKey, "A", 1);
  s.WriteInteger(kKey + "\\Sub", "B", 2);
  s.DeleteValue(kKey, "A");
  EXPECT_FALSE(s.ValueExists(kKey, "A"));
  EXPECT_TRUE(s.ValueExists(kKey + "\\Sub", "B"));
  s.DeleteKey(kKey);
  // Deleting a key also deletes its subkeys.
  EXPECT_FALSE(s.KeyExists(kKey + "\\Sub"));
}

INSTANTIATE_TEST_SUITE_P(Stores, SettingsStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Qt" : "Memory"; });

TEST(QtSettingsStore, SurvivesReopening) {
  QTemporaryDir dir;
  const QString path = dir.filePath("s.ini");
  {
    QtSettingsStore s(path);
    s.WriteInteger(kKey, "Width", 640);
    s.WriteFloat(kKey, "Gamma", -2.5);
    s.WriteString(kKey, "Name", "a=b;c");
  }
  // The first store went out of scope at the brace; a new one on the same file reads its values
  // back.
  QtSettingsStore s(path);
  EXPECT_EQ(s.ReadInteger(kKey, "Width"), 640);
  EXPECT_EQ(s.ReadFloat(kKey, "Gamma"), -2.5);
  EXPECT_EQ(s.ReadString(kKey, "Name"), "a=b;c");
}
