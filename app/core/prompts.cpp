/*
 * Turns the program's pipe-separated file filters into the form Qt's file dialogs parse, and reads
 * extensions and suffixes from them. QtFileFilter walks the filter as description/pattern pairs,
 * drops patterns that a description already repeats at its end, and joins each pair as "desc
 * (patterns)" with ";;".
 */
#include "app/core/prompts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {

// A word of a pattern list: "*.wpb", "*.bmp;" and the like.
bool IsPatternWord(const QString& word) {
  static const QRegularExpression pattern(QStringLiteral("^\\*\\.[A-Za-z0-9]+;?$"));
  return pattern.match(word).hasMatch();
}

// The description without the patterns it already names at its end, in
// parentheses or bare ("Name (*.wpb)", "Name *.wpb", "Name(*.bmp)"): Qt
// shows the patterns itself, so they would stand there twice.
QString WithoutTrailingPatterns(QString text) {
  text = text.trimmed();
  if (text.endsWith(QLatin1Char(')'))) {
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (open >= 0) {
      // The text between the last "(" and the closing ")": for "Name (*.wpb)", open is 5 and size
      // 12, so mid(6, 5) gives "*.wpb".
      const QString inside = text.mid(open + 1, text.size() - open - 2);
      const QStringList words = inside.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      // Only a parenthesis holding nothing but patterns is cut; "Images (large)" stays whole.
      if (!words.isEmpty() && std::all_of(words.begin(), words.end(), IsPatternWord))
        return text.left(open).trimmed();
    }
  }
  // Bare patterns are dropped from the end, keeping at least one word, so "Name *.wpb" becomes
  // "Name" but a lone "*.wpb" stays; joining also collapses repeated spaces.
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  while (words.size() > 1 && IsPatternWord(words.back())) words.pop_back();
  return words.join(QLatin1Char(' '));
}

}  // namespace

QString QtFileFilter(const QString& pipeFilter) {
  const QStringList parts = pipeFilter.split(QLatin1Char('|'));
  QStringList filters;
  // A trailing description with no pattern part after it is ignored.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << p.trimmed();
    filters << WithoutTrailingPatterns(parts[i]) + QStringLiteral(" (") +
                   patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QString WithDefaultSuffix(const QString& name, const QString& suffix) {
  // A name that already has an extension after its last dot is returned unchanged.
  if (name.isEmpty() || suffix.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  return name + QLatin1Char('.') + suffix;
}

QString FilterExtension(const QString& pipeFilter, int pair) {
  const QStringList parts = pipeFilter.split(QLatin1Char('|'));
  // Out of range gives an empty string; for "A|*.a;*.b|B|*.c", pair 1 reads parts[3] and returns
  // "c".
  if (pair < 0 || 2 * qsizetype(pair) + 1 >= parts.size()) return {};
  for (const QString& p : parts[2 * pair + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString pattern = p.trimmed();
    // A bare "*." is skipped by the size test, so the next pattern is tried.
    if (pattern.startsWith(QStringLiteral("*.")) && pattern.size() > 2) return pattern.mid(2);
  }
  return {};
}
