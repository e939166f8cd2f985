#include "engine/my_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(TMyFile, WritesAndReadsBackLittleEndian) {
  TempDir dir;
  const fs::path p = dir / "f.bin";
  {
    TMyFile f;
    ASSERT_TRUE(f.CreateNew(p));
    EXPECT_EQ(f.WriteInteger(0x01020304), 4);
    EXPECT_EQ(f.WriteInteger(-2), 4);
    EXPECT_EQ(f.Write("xyz", 3), 3);
    EXPECT_EQ(f.Write("", 0), 0);
    EXPECT_EQ(f.Write("x", -1), -1);
  }  // the destructor closes
  EXPECT_EQ(ReadFile(p), std::string("\x04\x03\x02\x01\xFE\xFF\xFF\xFFxyz", 11));
  EXPECT_EQ(GetFileSizeOf(p), 11);

  TMyFile f;
  ASSERT_TRUE(f.OpenRead(p));
  EXPECT_EQ(f.ReadInteger(), 0x01020304);
  EXPECT_EQ(f.ReadInteger(), -2);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 8), 3);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 3), "xyz");
  EXPECT_EQ(f.Read(buf, 8), 0);
  EXPECT_EQ(f.Read(buf, -1), -1);
  EXPECT_EQ(f.Write("a", 1), -1);  // opened for reading only
  f.Close();
  EXPECT_EQ(f.Handle(), -1);
  EXPECT_EQ(f.Read(buf, 1), -1);
}

// Leftover bytes of a short read are not a value.
TEST(TMyFile, ReadIntegerAfterAShortReadIsZero) {
  TempDir dir;
  WriteFile(dir / "three", "\x01\x02\x03");
  TMyFile f;
  ASSERT_TRUE(f.OpenRead(dir / "three"));
  EXPECT_EQ(f.ReadInteger(), 0);
}

TEST(TMyFile, CreateNewTruncates) {
  TempDir dir;
  WriteFile(dir / "f", "old content");
  TMyFile f;
  ASSERT_TRUE(f.CreateNew(dir / "f"));
  EXPECT_EQ(f.Write("new", 3), 3);
  EXPECT_TRUE(f.Commit());
  EXPECT_EQ(ReadFile(dir / "f"), "new");
}

// Only regular files are opened. A FIFO without a writer would block a plain
// open for ever; these calls return at once.
TEST(TMyFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const fs::path& p : {dir / "missing", dir / "folder", dir / "fifo", fs::path("/dev/null")}) {
    TMyFile f;
    EXPECT_FALSE(f.OpenRead(p)) << p;
    EXPECT_EQ(f.Handle(), -1) << p;
    EXPECT_EQ(GetFileSizeOf(p), -1) << p;
    if (p != dir / "missing") {
      EXPECT_FALSE(f.CreateNew(p)) << p;
      EXPECT_FALSE(f.CreateAtomic(p)) << p;
    }
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), -1) << p;
    EXPECT_EQ(f.Write(&c, 1), -1) << p;
    EXPECT_EQ(f.ReadInteger(), 0) << p;
  }
  // Opening for reading made nothing.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// -1 is the no-file value: closing a file object that never opened anything
// must not close descriptor 0.
TEST(TMyFile, NeverClosesStandardInput) {
  const bool stdinOpen = ::fcntl(0, F_GETFD) != -1;
  {
    TMyFile f;
    EXPECT_EQ(f.Handle(), -1);
    f.Close();
    EXPECT_FALSE(f.Commit());
  }
  EXPECT_EQ(::fcntl(0, F_GETFD) != -1, stdinOpen);
}

TEST(TMyFileAtomic, CommitReplacesTheTargetWhole) {
  TempDir dir;
  const fs::path p = dir / "doc.wpb";
  WriteFile(p, "old");
  TMyFile f;
  ASSERT_TRUE(f.CreateAtomic(p));
  EXPECT_EQ(f.Write("new content", 11), 11);
  EXPECT_EQ(ReadFile(p), "old");  // untouched until the commit
  EXPECT_EQ(dir.Names().size(), 2u);
  EXPECT_TRUE(f.Commit());
  EXPECT_EQ(f.Handle(), -1);
  EXPECT_EQ(ReadFile(p), "new content");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.wpb"});
}

TEST(TMyFileAtomic, CloseWithoutCommitKeepsTheOldFile) {
  TempDir dir;
  const fs::path p = dir / "doc.wpb";
  WriteFile(p, "old");
  {
    TMyFile f;
    ASSERT_TRUE(f.CreateAtomic(p));
    f.Write("half", 4);
  }  // abandoned midway: the destructor discards it
  EXPECT_EQ(ReadFile(p), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.wpb"});

  TMyFile f;
  ASSERT_TRUE(f.CreateAtomic(dir / "new.bmp"));
  f.Write("x", 1);
  f.Close();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.wpb"});
}

// A save that runs out of room must not cost the user the previous file. The
// file-size limit makes write() fail with EFBIG, as a full disk would.
TEST(TMyFileAtomic, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path p = dir / "recover.wpb";
  WriteFile(p, "previous document");
  const std::string big(8192, 'z');

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  TMyFile f;
  const bool created = f.CreateAtomic(p);
  const int32_t written = created ? f.Write(big.data(), static_cast<int32_t>(big.size())) : 0;
  const int32_t more = created ? f.WriteInteger(1) : 0;
  const bool committed = created && f.Commit();

  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(created);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(more, -1);
  EXPECT_FALSE(committed);
  EXPECT_EQ(ReadFile(p), "previous document");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"recover.wpb"});
}

TEST(TMyFileAtomic, FailsWithoutAFolderOrOverAFolder) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  TMyFile f;
  EXPECT_FALSE(f.CreateAtomic(dir / "nowhere" / "x.wpb"));
  EXPECT_FALSE(f.CreateAtomic(dir / "sub"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// The saved file looks like one written in place: it keeps the permissions of
// the file it replaces, a new one gets the usual 0666 less the umask, and a
// symbolic link stays a link to the replaced file.
TEST(TMyFileAtomic, KeepsPermissionsAndLinks) {
  TempDir dir;
  WriteFile(dir / "kept", "a");
  ::chmod((dir / "kept").c_str(), 0640);
  const mode_t mask = ::umask(022);
  ::umask(mask);

  TMyFile f;
  ASSERT_TRUE(f.CreateAtomic(dir / "kept"));
  f.Write("b", 1);
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(ModeOf(dir / "kept"), 0640u);

  ASSERT_TRUE(f.CreateAtomic(dir / "fresh"));
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(ModeOf(dir / "fresh"), 0666u & ~mask);
  EXPECT_EQ(GetFileSizeOf(dir / "fresh"), 0);

  fs::create_symlink("kept", dir / "link");
  ASSERT_TRUE(f.CreateAtomic(dir / "link"));
  f.Write("via link", 8);
  ASSERT_TRUE(f.Commit());
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "kept"), "via link");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fresh", "kept", "link"}));
}

// A sparse file of 2 GiB is too big for the 32-bit size and must not come out
// negative.
TEST(GetFileSizeOf, RefusesSizesPastInt32) {
  TempDir dir;
  const fs::path p = dir / "huge";
  WriteFile(p, "");
  std::error_code ec;
  fs::resize_file(p, 2147483648ull, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  EXPECT_EQ(GetFileSizeOf(p), -1);
  fs::resize_file(p, 2147483647ull, ec);
  EXPECT_EQ(GetFileSizeOf(p), 2147483647);
}
