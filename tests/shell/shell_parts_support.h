#pragma once
// Shared set-up of the shell-part tests: the program's resources and style sheet,
// English texts or a local pack list of both languages, and screenshots under
// build/screens/.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/PrivateDisplay.h"
#include "resources/kvo_resources.h"
#include "core/CountryList.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "core/StyleSheet.h"

inline void initShellParts(bool english = true)
{
    initKvoResources();
    appendAppStyleSheetFile(QStringLiteral(":/res/css/general.css"), qApp);
    if (english) {
        static QTranslator translator;
        if (translator.load(QStringLiteral(":/res/lang/vcam_en.qm")))
            QCoreApplication::installTranslator(&translator);
    }
}

inline void saveScreen(const QPixmap &picture, const QString &name)
{
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY2(picture.save(QDir(dir).filePath(name + QStringLiteral(".png"))), qPrintable(name));
}

inline void saveScreen(QWidget *widget, const QString &name)
{
    saveScreen(widget->grab(), name);
}

// The program's window grey behind a test window, through the palette: a style sheet
// on the window would cascade into the parts under test.
inline void darkWindow(QWidget *window)
{
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

// Moves the real pointer well away from every test window.
inline void parkPointer()
{
    QCursor::setPos(1900, 1060);
    QTest::qWait(1);
}

// The shell parts run from `dir` (the config file is written to the working folder),
// without the usual English texts but with a local pack list of Chinese and English,
// real translation files copied into `dir`; English chosen and installed, and the
// country list read in it.
inline void initShellPartsWithPacks(const QTemporaryDir &dir)
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    initShellParts(false);
    initCountryResources();
    const QString zh = dir.filePath("pack_zh.qm");
    const QString en = dir.filePath("pack_en.qm");
    QVERIFY(QFile::copy(":/res/lang/vcam_zh_CN.qm", zh));
    QVERIFY(QFile::copy(":/res/lang/vcam_en.qm", en));
    languagePacks() << new LanguagePack{0, {zh}, "1", QStringLiteral("中文")}
                    << new LanguagePack{1, {en}, "1", QStringLiteral("English")};
    setLanguage(1);
    installLanguagePack(currentLanguagePack());
    reloadCountryList(currentLanguage());
}
