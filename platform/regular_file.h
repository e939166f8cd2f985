// Opening a file by name and keeping it only when it is a regular file: a
// directory, FIFO or device in its place is refused at once, and nothing ever
// waits on a FIFO. The engine's file handle (engine/my_file.h) opens every
// document, event file and picture so, and the Qt cursor reader its cursor
// files.
#pragma once
#include <filesystem>

// The descriptor (close-on-exec, in blocking mode), or -1. Flags as for
// open(2): O_RDONLY, or O_WRONLY | O_CREAT | O_TRUNC (a new file gets 0666
// less the umask).
int OpenRegularFile(const std::filesystem::path& FileName, int Flags);
