/*
 * Reads whole files, writes them through a temporary file, and parses JSON on top of the same
 * reader.
 */
#include "kvowidgets_files.h"

#include <QFile>
#include <QJsonParseError>
#include <QSaveFile>

namespace kvowidgets {

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString readFileText(const QString &path)
{
    return QString::fromUtf8(readFileBytes(path));
}

void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    // The old file stays in place until commit; a failed open or a short write leaves it
    // unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

bool readJsonFile(const QString &path, QJsonDocument &out)
{
    const QByteArray content = readFileBytes(path);
    // Returns before out is touched, whereas a parse error below leaves a null document in it.
    if (content.isEmpty())
        return false;
    QJsonParseError error;
    out = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical("{9FCBB97C-051C-420A-99F6-5C30DEA66FCC}, %s, %s",
                  error.errorString().toLocal8Bit().constData(), content.constData());
        return false;
    }
    return true;
}

} // namespace kvowidgets
