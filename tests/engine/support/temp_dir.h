// A folder of its own for a test's files, removed with everything in it at
// the end of the test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Every name in the folder, sorted, so a test can see that no temporary is left.
  std::vector<std::string> Names() const;
  size_t Count() const { return Names().size(); }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);
