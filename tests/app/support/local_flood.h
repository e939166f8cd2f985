// Floods a local socket server living in this process the way a hostile
// peer of the same user could: many connections through the system's own
// calls, each leaving a message unfinished and staying open.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// Opens `count` connections to the socket at `path`, sends `bytes` on each
// (as much as the system takes at once) and keeps them open, running the
// event loop in between so that the server accepts. The descriptors, for
// CloseAll.
std::vector<int> FloodLocalSocket(const QString& path, int count, const QByteArray& bytes);
void CloseAll(std::vector<int>& descriptors);
// The process's resident memory, from /proc/self/statm.
int64_t ResidentBytes();
// Runs the event loop for about `ms`.
void SpinEvents(int ms);
