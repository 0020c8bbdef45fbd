#pragma once
// Saves pictures of shown windows under <build>/screens/ so they can be judged by eye.
#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QString>
#include <QWidget>
#include <QtTest>

inline QString screensDir()
{
    // Run by ctest the binary folder is named; run by hand, the build folder it was
    // built in (never the working folder, which may be the source tree).
    const QString bin = qEnvironmentVariable("KVO_TEST_BIN_DIR");
    const QString dir = bin.isEmpty() ? QStringLiteral(QT_TESTCASE_BUILDDIR "/screens")
                                      : QDir(bin).filePath(QStringLiteral("../screens"));
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

inline void saveScreen(const QPixmap &picture, const QString &name)
{
    QVERIFY(!picture.isNull());
    QVERIFY2(picture.save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")), qPrintable(name));
}

// The whole X screen as it shows (ImageMagick's import of the root window).
inline void saveRootScreen(const QString &name)
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                            screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")});
    QVERIFY2(import.waitForFinished(60000) && import.exitCode() == 0, qPrintable(name));
}
