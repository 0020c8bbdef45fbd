/*
 * Collects stateless helpers for whole-file reading and writing, JSON, firmware version texts, INI
 * values beside the program, and fitting a size to a ratio. The JSON reader builds on the byte
 * reader, and the firmware parser on a strict integer reader. Failures come back as false, an
 * empty value or a default rather than as exceptions.
 */
#include "core/Utility.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <climits>

#include "core/kvo_version.h"

// A missing, unreadable or empty file gives the same empty result, so callers cannot tell these
// apart.
QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray bytes = file.readAll();
    file.close();
    return bytes;
}

QString readFileText(const QString &path)
{
    const QByteArray bytes = readFileBytes(path);
    // Passing the size explicitly keeps text that follows an embedded zero byte.
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and commit() renames it over the target, so a failed
    // write leaves the old content in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writePrivateFileBytes(const QString &path, const QByteArray &bytes)
{
    // Failing to restrict the permissions also abandons the write, and the previous file stays as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The new file is the user's alone before anything is written into it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool readJsonFile(const QString &path, QJsonDocument &document)
{
    const QByteArray bytes = readFileBytes(path);
    // An empty or missing file returns without a log line and leaves the document untouched; a
    // parse error replaces it with a null document.
    if (bytes.isEmpty())
        return false;
    QJsonParseError error;
    document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical("{9FCBB97C-051C-420A-99F6-5C30DEA66FCC}, %s, %s",
                  error.errorString().toLocal8Bit().constData(), bytes.constData());
        return false;
    }
    return true;
}

// Stricter than readJsonFile about content, since "{}" and "[]" return false here, but a syntax
// error is not logged.
bool parseJson(const QByteArray &bytes, QJsonDocument &document)
{
    QJsonParseError error;
    document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    // An empty object or array counts as no document at all.
    return document.isObject() ? !document.object().isEmpty() : !document.array().isEmpty();
}

namespace {

// Reads the leading decimal number of a text the way the firmware texts have
// always been read (leading white space skipped, digits up to the first other
// character), but reports failure instead of throwing: no digit at all, a
// value outside the int range, or a sign where none is allowed.
bool leadingInt(const QString &text, bool allowSign, int &out)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || (text.at(i) >= QLatin1Char('\t') && text.at(i) <= QLatin1Char('\r'))))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        if (!allowSign)
            return false;
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const int firstDigit = i;
    long long value = 0;
    // The negative range reaches one further: "-2147483648" is accepted, while "2147483648" is
    // refused.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Checking after each digit keeps the value far below the long long range, however many
        // digits follow.
        if (value > limit)
            return false;
        ++i;
    }
    if (i == firstDigit)
        return false;
    out = static_cast<int>(negative ? -value : value);
    return true;
}

} // namespace

// The dots are dropped and the rest is read as one number: "1.2.3_45_x" gives version 123 and
// build 45, and the third part is ignored. Only the version may carry a sign. Both outputs keep
// their old values on failure.
bool parseFirmwareVersion(const QString &text, int &version, int &build)
{
    const QStringList parts = text.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.size() == 2 || parts.size() == 3) {
        const QString joined = parts.at(0).split(QLatin1Char('.'), Qt::KeepEmptyParts).join(QString());
        int v = 0;
        int b = 0;
        if (leadingInt(joined, true, v) && leadingInt(parts.at(1), false, b)) {
            version = v;
            build = b;
            return true;
        }
    }
    qCritical("parse firmware version failed, %s", text.toLocal8Bit().constData());
    return false;
}

// Looks only in the program folder; unlike settingIniValue, it does not consult the working
// folder.
QString readIniValue(const QString &fileName, const QString &key, const QString &defaultValue)
{
    QSettings settings(QStringLiteral("%1/%2").arg(QCoreApplication::applicationDirPath(), fileName),
                       QSettings::IniFormat);
    return settings.value(key, defaultValue).toString();
}

void writeIniValue(const QString &fileName, const QString &key, const QString &value)
{
    QSettings settings(QStringLiteral("%1/%2").arg(QCoreApplication::applicationDirPath(), fileName),
                       QSettings::IniFormat);
    // The value reaches the disk when the settings object is destroyed on return, so a failed
    // write is not reported to the caller.
    settings.setValue(key, value);
}

// The file only has to exist: the version returned is the one compiled into this program, not read
// from the file. A missing file gives a null version.
QVersionNumber moduleFileVersion(const QString &filePath)
{
    if (!QFileInfo(filePath).isFile()) {
        qWarning("error[%d] in GetFileVersionInfo", ENOENT);
        return QVersionNumber();
    }
    return QVersionNumber(KVO_VERSION_MAJOR, KVO_VERSION_MINOR, KVO_VERSION_PATCH);
}

// Shrinks the side that is too long for the ratio, then rounds both sides down to multiples of the
// ratio's terms. For 1000x600 at 16:9, x is about 1066, so the height becomes 562, and rounding
// gives 992x558. A size smaller than the ratio, such as 10x10, ends as 0x0. A ratio term of zero
// or less returns the size unchanged.
QSize fitSizeToRatio(const QSize &size, int ratioWidth, int ratioHeight)
{
    if (ratioWidth <= 0 || ratioHeight <= 0)
        return size;
    const int W = qMax(0, size.width());
    const int H = qMax(0, size.height());
    const double r = double(ratioWidth) / double(ratioHeight);
    const double x = double(H) * r;
    int width = W;
    int height = H;
    if (double(W) >= x)
        width = qMin(W, static_cast<int>(x));
    else
        height = qMin(H, static_cast<int>(double(W) / r));
    width -= width % ratioWidth;
    height -= height % ratioHeight;
    return QSize(width, height);
}
