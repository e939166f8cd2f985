// The end of a desktop session: the crash-recovery files of several
// pictures, and what the program remembers of the answers given at a
// logout. The first picture keeps the one recovery file of old
// ("$$$tmp.wpb"); each further one is written beside it with its number
// ("$$$tmp-2.wpb", "$$$tmp-3.wpb" ...), each an ordinary document file.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

class Document;

// The recovery file of the n-th picture (1: `first` itself).
QString RecoveryFileNumber(const QString& first, int n);
// The recovery files on disk, the first, then the numbered ones in their
// order.
QStringList ExistingRecoveryFiles(const QString& first);
// Removes the numbered files from `from` on (and `first` when from is 1).
void RemoveRecoveryFilesFrom(const QString& first, int from);

// What a document held when the user was last asked about it: the same
// again means nothing happened to it since.
struct DocumentMoment {
  uint64_t writes = 0;
  uint32_t unrecorded = 0;
  bool forced = false;
  bool operator==(const DocumentMoment&) const = default;
};
DocumentMoment MomentOf(const Document& d);
