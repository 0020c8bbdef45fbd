#pragma once
// The library's own copy of the program's small file helpers. They live in their own
// namespace and are not exported, so they never collide with the program's copies
// when both are loaded into one process.
#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace kvowidgets {

// Whole file (or resource); empty when absent or not readable. Never logs.
QByteArray readFileBytes(const QString &path);
// readFileBytes decoded as UTF-8.
QString readFileText(const QString &path);
// Replaces the file with the bytes. Written to a temporary file and renamed over the
// old one, so a crash never leaves a half-written file. Silent on failure.
void writeFileBytes(const QString &path, const QByteArray &bytes);
// Parses a JSON file into out. An absent or empty file gives false without a log
// line; a parse error logs a critical line and gives false.
bool readJsonFile(const QString &path, QJsonDocument &out);

} // namespace kvowidgets
