// File names as the file system gives them. A Linux name is any string of
// bytes; Qt's conversions (QFile::encodeName and decodeName included) take
// it for UTF-8 and put U+FFFD where it is not, so a name such as "caf\xE9.wpb"
// from a Latin-1 folder could never be opened again. Here every byte that is
// not part of valid UTF-8 is kept in the text as the lone surrogate
// U+DC80 + (byte - 0x80), and comes back as that byte: every name survives
// the trip through the program's texts to the file system unchanged, and
// valid UTF-8 is decoded as Qt decodes it.
#pragma once
#include <QByteArray>
#include <QString>
#include <filesystem>

QString FileNameFromBytes(const QByteArray& bytes);
QByteArray FileNameBytes(const QString& name);
std::filesystem::path FileSystemPath(const QString& name);
// Something of that name is there (QFileInfo::exists, without its
// conversions).
bool FileExists(const QString& name);

// The name made absolute against the working folder and cleaned of "." and
// ".." (as QFileInfo::absoluteFilePath does, but without its conversions).
QString AbsoluteFileName(const QString& name);
