// TMyFile: a thin handle over a POSIX file descriptor with raw block reads
// and writes and little-endian 32-bit integers. Documents, event files, the
// recovery file and pictures are read and written through it.
//
// Only regular files are opened: a directory, FIFO or device is refused at
// once (a FIFO is opened non-blocking, so nothing ever waits on it). -1 is the
// no-file handle, never 0, which is stdin.
//
// Writers that replace a file the user cares about use CreateAtomic: the bytes
// go to a temporary file in the same folder, and only Commit puts it in place
// (fsync, then rename over the target). Closing without a successful Commit,
// or any failed write, leaves the old file as it was and removes the
// temporary.
#pragma once
#include <cstdint>
#include <filesystem>

class TMyFile {
 public:
  TMyFile() = default;
  ~TMyFile();
  TMyFile(const TMyFile&) = delete;
  TMyFile& operator=(const TMyFile&) = delete;

  // Opens a regular file for reading, positioned at its start.
  bool OpenRead(const std::filesystem::path& FileName);
  // Creates a file, or truncates an existing regular file, for writing.
  bool CreateNew(const std::filesystem::path& FileName);
  // Opens a temporary file beside FileName for writing; FileName itself is
  // untouched until Commit. The finished file gets the permissions of the file
  // it replaces, or the usual ones for a new file. Refused when FileName
  // names something other than a regular file.
  bool CreateAtomic(const std::filesystem::path& FileName);
  // Finishes writing and closes. In atomic mode: fails when any write failed,
  // otherwise flushes the temporary to disk and renames it over the target;
  // on failure the target is unchanged and the temporary removed. For a plain
  // file: reports whether every write and the close succeeded.
  bool Commit();

  // Reads up to Count bytes, looping over short reads and interrupts; stops
  // early only at the end of the file. The count read, or -1 on failure (no
  // file, negative Count, read error).
  int32_t Read(void* Buffer, int32_t Count);
  // Reads up to Count bytes at Offset without moving the position (several
  // threads may read one file so). Stops early only at the end of the file.
  // The count read, or -1 on failure.
  int32_t ReadAt(int64_t Offset, void* Buffer, int32_t Count) const;
  // Writes all Count bytes, looping over short writes and interrupts. Count,
  // or -1 on failure (then also any later Commit fails).
  int32_t Write(const void* Buffer, int32_t Count);
  // Writes all Count bytes at Offset (a file written in order, patched
  // behind its end of writing, such as a length known only afterwards),
  // without moving the position. Count, or -1 on failure (then also any
  // later Commit fails).
  int32_t WriteAt(int64_t Offset, const void* Buffer, int32_t Count);
  // Asks the system to start writing the bytes in [Offset, Offset + Count)
  // to disk now, without waiting, so that Commit's flush has less left to
  // do. Only a hint: nothing fails when it is not taken.
  void StartWriteBack(int64_t Offset, int64_t Count);
  // 4 little-endian bytes; 0 when fewer than 4 could be read.
  int32_t ReadInteger();
  // Writes 4 little-endian bytes; the byte count written, or -1.
  int32_t WriteInteger(int32_t Value);

  // Closes the file. An atomic file that was not committed is discarded.
  void Close();

  // The descriptor, -1 when no file is open.
  int Handle() const { return Handle_; }
  bool IsOpen() const { return Handle_ >= 0; }
  // Size of the open file in bytes, -1 when none is open.
  int64_t Size() const;

 private:
  void Discard();

  int Handle_ = -1;
  bool Failed_ = false;
  bool Atomic_ = false;
  std::filesystem::path Target_;
  std::filesystem::path Temp_;
};

// Size of a regular file in bytes, or -1 when it cannot be opened as one or
// is 2 GiB or larger (the size would not fit the 32-bit result).
int32_t GetFileSizeOf(const std::filesystem::path& FileName);
