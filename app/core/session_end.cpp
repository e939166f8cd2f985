/*
 * Names, lists and removes the recovery files of several pictures, and records what a document
 * held so a later snapshot can be compared with it. Numbered files are named stem-N-suffix in the
 * first file's folder. NumberedOnDisk finds them by matching the folder's entries, so listing and
 * removal act on the files actually present, whatever numbers are missing between them.
 */
#include "app/core/session_end.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/document.h"

namespace {

// "$$$tmp" and ".wpb" of "$$$tmp.wpb".
std::pair<QString, QString> StemAndSuffix(const QString& first) {
  const QFileInfo info(first);
  // Only the part after the last dot is the suffix, kept with its dot; a name without one has an
  // empty suffix and the whole file name is the stem.
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  const QString name = info.fileName();
  return {name.left(name.size() - suffix.size()), suffix};
}

// The numbers (2 and up) of the numbered files on disk, in order.
std::vector<int> NumberedOnDisk(const QString& first) {
  const auto [stem, suffix] = StemAndSuffix(first);
  // The stem and suffix are escaped, so characters such as "$" and "." match literally; the number
  // has one to six digits.
  const QRegularExpression pattern("^" + QRegularExpression::escape(stem) + "-([0-9]{1,6})" +
                                   QRegularExpression::escape(suffix) + "$");
  std::vector<int> numbers;
  const QDir dir = QFileInfo(first).absoluteDir();
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) continue;
    const int n = m.captured(1).toInt();
    // Numbers 0 and 1 are skipped, since picture 1 is the first file itself.
    if (n >= 2) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

QString RecoveryFileNumber(const QString& first, int n) {
  // The first picture gets `first` exactly as passed; the others get an absolute path.
  if (n <= 1) return first;
  const auto [stem, suffix] = StemAndSuffix(first);
  // For "/d/$$$tmp.wpb" and n = 3 this gives "/d/$$$tmp-3.wpb".
  return QFileInfo(first).absoluteDir().filePath(stem + "-" + QString::number(n) + suffix);
}

QStringList ExistingRecoveryFiles(const QString& first) {
  QStringList files;
  if (QFileInfo::exists(first)) files << first;
  for (int n : NumberedOnDisk(first)) files << RecoveryFileNumber(first, n);
  return files;
}

void RemoveRecoveryFilesFrom(const QString& first, int from) {
  // The unnumbered first file goes only when removal starts at 1 or below.
  if (from <= 1) QFile::remove(first);
  for (int n : NumberedOnDisk(first))
    if (n >= from) QFile::remove(RecoveryFileNumber(first, n));
}

DocumentMoment MomentOf(const Document& d) {
  // OwnIndex must be a valid index into Packets; the write count of the document's own stream is
  // what changes as it records.
  return {d.Packets[static_cast<size_t>(d.OwnIndex())].Buffer.WriteCount(), d.UnrecordedEdits,
          d.ForcedChanged};
}
