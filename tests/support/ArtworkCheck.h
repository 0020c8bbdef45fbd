#pragma once
// Pictures are drawn by scripts/make_artwork.py and committed: runs the script into a
// fresh folder and checks that each drawn picture equals the compiled-in one.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// names: resource paths below app/resources ("res/btns/x.png" is ":/res/btns/x.png").
inline void verifyArtworkMatchesScript(const QStringList &names)
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess script;
    script.start(QStringLiteral("python3"),
                 {QDir(qEnvironmentVariable("KVO_SOURCE_DIR")).filePath("scripts/make_artwork.py"), out.path()});
    QVERIFY(script.waitForFinished(150000));
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());
    for (const QString &name : names) {
        QFile drawn(out.filePath(QStringLiteral("app/resources/") + name));
        QFile compiledIn(QStringLiteral(":/") + name);
        QVERIFY2(drawn.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(compiledIn.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(drawn.readAll() == compiledIn.readAll(), qPrintable(name));
    }
}
