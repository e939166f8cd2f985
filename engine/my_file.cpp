#include "engine/my_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "platform/regular_file.h"

namespace {

// close() on Linux releases the descriptor even when interrupted; only a real
// error (such as a failed delayed write-back) counts.
bool CloseFd(int fd) {
  return ::close(fd) == 0 || errno == EINTR;
}

// The process's umask, read without changing it (umask(2) can only be read by
// setting it, which would race with any other thread creating files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
      } catch (...) {
        break;
      }
    }
  }
  return 022;
}

void SyncFolderOf(const std::filesystem::path& FileName) {
  std::filesystem::path dir = FileName.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TMyFile::~TMyFile() {
  Close();
}

bool TMyFile::OpenRead(const std::filesystem::path& FileName) {
  Close();
  Handle_ = OpenRegularFile(FileName, O_RDONLY);
  return IsOpen();
}

bool TMyFile::CreateNew(const std::filesystem::path& FileName) {
  Close();
  Handle_ = OpenRegularFile(FileName, O_WRONLY | O_CREAT | O_TRUNC);
  return IsOpen();
}

bool TMyFile::CreateAtomic(const std::filesystem::path& FileName) {
  Close();
  std::filesystem::path target = FileName;
  // Saving through a symbolic link replaces the file it points at, not the
  // link.
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    std::filesystem::path resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = 0;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = 0666 & ~CurrentUmask();
  } else {
    return false;
  }
  std::string name = target.string() + ".tmpXXXXXX";
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkstemp makes the file private; the saved file should look like any other
  // the user writes.
  ::fchmod(fd, mode);
  Handle_ = fd;
  Failed_ = false;
  Atomic_ = true;
  Target_ = target;
  Temp_ = templ.data();
  return true;
}

bool TMyFile::Commit() {
  if (!IsOpen()) return false;
  bool ok = !Failed_;
  const int fd = Handle_;
  Handle_ = -1;
  if (!Atomic_) {
    ok = CloseFd(fd) && ok;
    Failed_ = false;
    return ok;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = CloseFd(fd) && ok;
  ok = ok && ::rename(Temp_.c_str(), Target_.c_str()) == 0;
  if (ok) {
    SyncFolderOf(Target_);
  } else {
    ::unlink(Temp_.c_str());
  }
  Atomic_ = false;
  Failed_ = false;
  Target_.clear();
  Temp_.clear();
  return ok;
}

void TMyFile::Discard() {
  if (Atomic_) ::unlink(Temp_.c_str());
  Atomic_ = false;
  Target_.clear();
  Temp_.clear();
}

void TMyFile::Close() {
  if (IsOpen()) {
    CloseFd(Handle_);
    Handle_ = -1;
  }
  Discard();
  Failed_ = false;
}

namespace {

// Repeats Call(done), one read of the bytes from `done` on, over short reads
// and interrupts; stops early only at the end of the file. The count read,
// or -1.
template <class CallFn>
int32_t ReadAll(int32_t Count, CallFn&& Call) {
  int32_t done = 0;
  while (done < Count) {
    const ssize_t r = Call(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;  // end of file
    done += static_cast<int32_t>(r);
  }
  return done;
}

// The same for writes: all Count bytes, or -1.
template <class CallFn>
int32_t WriteAll(int32_t Count, CallFn&& Call) {
  int32_t done = 0;
  while (done < Count) {
    const ssize_t w = Call(done);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes nothing would loop for ever; count it as failed.
    if (w <= 0) return -1;
    done += static_cast<int32_t>(w);
  }
  return done;
}

}  // namespace

int32_t TMyFile::Read(void* Buffer, int32_t Count) {
  if (!IsOpen() || Count < 0 || (Count > 0 && Buffer == nullptr)) return -1;
  auto* p = static_cast<unsigned char*>(Buffer);
  return ReadAll(Count, [&](int32_t done) {
    return ::read(Handle_, p + done, static_cast<size_t>(Count - done));
  });
}

int32_t TMyFile::ReadAt(int64_t Offset, void* Buffer, int32_t Count) const {
  if (!IsOpen() || Offset < 0 || Count < 0 || (Count > 0 && Buffer == nullptr)) return -1;
  auto* p = static_cast<unsigned char*>(Buffer);
  return ReadAll(Count, [&](int32_t done) {
    return ::pread(Handle_, p + done, static_cast<size_t>(Count - done),
                   static_cast<off_t>(Offset + done));
  });
}

int32_t TMyFile::Write(const void* Buffer, int32_t Count) {
  if (!IsOpen() || Count < 0 || (Count > 0 && Buffer == nullptr)) {
    Failed_ = true;
    return -1;
  }
  const auto* p = static_cast<const unsigned char*>(Buffer);
  const int32_t done = WriteAll(
      Count, [&](int32_t at) { return ::write(Handle_, p + at, static_cast<size_t>(Count - at)); });
  if (done < 0) Failed_ = true;
  return done;
}

int32_t TMyFile::WriteAt(int64_t Offset, const void* Buffer, int32_t Count) {
  if (!IsOpen() || Offset < 0 || Count < 0 || (Count > 0 && Buffer == nullptr)) {
    Failed_ = true;
    return -1;
  }
  const auto* p = static_cast<const unsigned char*>(Buffer);
  const int32_t done = WriteAll(Count, [&](int32_t at) {
    return ::pwrite(Handle_, p + at, static_cast<size_t>(Count - at),
                    static_cast<off_t>(Offset + at));
  });
  if (done < 0) Failed_ = true;
  return done;
}

void TMyFile::StartWriteBack(int64_t Offset, int64_t Count) {
  if (!IsOpen() || Offset < 0 || Count <= 0) return;
  ::sync_file_range(Handle_, static_cast<off_t>(Offset), static_cast<off_t>(Count),
                    SYNC_FILE_RANGE_WRITE);
}

int32_t TMyFile::ReadInteger() {
  unsigned char b[4] = {};
  if (Read(b, 4) != 4) return 0;
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                              uint32_t{b[3]} << 24);
}

int32_t TMyFile::WriteInteger(int32_t Value) {
  const uint32_t v = static_cast<uint32_t>(Value);
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  return Write(b, 4);
}

int64_t TMyFile::Size() const {
  if (!IsOpen()) return -1;
  struct stat st {};
  if (::fstat(Handle_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int32_t GetFileSizeOf(const std::filesystem::path& FileName) {
  TMyFile file;
  if (!file.OpenRead(FileName)) return -1;
  const int64_t size = file.Size();
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(size);
}
