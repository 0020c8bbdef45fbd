#pragma once
// Small stateless helpers for whole small files, JSON, ini values beside the
// program, the program's own version, camera firmware versions and sizes.

#include <QByteArray>
#include <QJsonDocument>
#include <QSize>
#include <QString>
#include <QVersionNumber>

// The whole file, or empty bytes when it is absent or cannot be opened read-only.
QByteArray readFileBytes(const QString &path);

// readFileBytes decoded as UTF-8 (resource paths work too).
QString readFileText(const QString &path);

// Replaces the whole file with the bytes. The new content is written to a
// temporary file that replaces the old one only when complete, so a crash
// never leaves a half-written file. Returns false when nothing was replaced;
// callers that do not care may ignore it (failures are silent).
bool writeFileBytes(const QString &path, const QByteArray &bytes);
// The same for a file readable and writable by the user alone (mode 0600).
bool writePrivateFileBytes(const QString &path, const QByteArray &bytes);

// Reads and parses a JSON file. An absent or empty file gives false without a
// log line; a parse error logs a critical line with the parser's text and the
// file content and gives false.
bool readJsonFile(const QString &path, QJsonDocument &document);

// Parses JSON text; true only without a parse error and for a non-empty document.
bool parseJson(const QByteArray &bytes, QJsonDocument &document);

// Turns a camera firmware text such as "4.1.6_0258" into version 416 and
// build 258. Any text that does not parse (wrong number of parts, no digits,
// out of the int range, a sign in the build) gives false with a critical log
// line and leaves the outputs unchanged.
bool parseFirmwareVersion(const QString &text, int &version, int &build);

// One value of the ini file `fileName` in the program folder, or the default.
QString readIniValue(const QString &fileName, const QString &key, const QString &defaultValue);

// Sets one value of the ini file `fileName` in the program folder.
void writeIniValue(const QString &fileName, const QString &key, const QString &value);

// The version of one of the program's own files. Every deliverable is built
// with the project version, so an existing file reports it; an absent file
// gives an empty version number and a warning.
QVersionNumber moduleFileVersion(const QString &filePath);

// The largest ratioWidth:ratioHeight size inside `size`, with the width a
// multiple of ratioWidth and the height a multiple of ratioHeight. Never
// larger than `size` in either direction; a ratio that is not positive
// leaves the size as it is.
QSize fitSizeToRatio(const QSize &size, int ratioWidth, int ratioHeight);
