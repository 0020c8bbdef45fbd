#pragma once
// Saves pictures of shown windows under <build>/screens/ so they can be judged by eye.
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <QtTest>

inline QString screensDir()
{
    const QString bin = qEnvironmentVariable("KVO_TEST_BIN_DIR");
    const QString dir = bin.isEmpty() ? QDir::current().filePath(QStringLiteral("screens"))
                                      : QDir(bin).filePath(QStringLiteral("../screens"));
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

inline void saveScreen(const QPixmap &picture, const QString &name)
{
    QVERIFY(!picture.isNull());
    QVERIFY2(picture.save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")), qPrintable(name));
}
