/*
 * Checks that the text of a style sheet file is added to the end of the sheet an application or
 * widget already has, and that a path which cannot be opened leaves that sheet as it was. One
 * temporary file, written before the first case, feeds the append cases. The application object
 * keeps its sheet from case to case, so a case that inspects it sets a known one first.
 */
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include "core/StyleSheet.h"
#include "resources/kvo_resources.h"

class TestStyleSheet : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString sheet;

private slots:
    void initTestCase()
    {
        sheet = dir.filePath("extra.css");
        QFile f(sheet);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The ü takes two bytes in UTF-8, so decoding the file as Latin-1 would give two
        // characters and fail the full-text comparisons.
        f.write(QString::fromUtf8("QLabel#QLabelTitle { color: #123456; } /* ü */\n").toUtf8());
    }

    void applicationSheetAppends()
    {
        qApp->setStyleSheet("QWidget { margin: 1px; }");
        appendAppStyleSheetFile(sheet, qApp);
        QCOMPARE(qApp->styleSheet(),
                 QString::fromUtf8("QWidget { margin: 1px; }QLabel#QLabelTitle { color: #123456; } /* ü */\n"));
        // Duplicates are not filtered: the same file given twice leaves its rule in the sheet
        // twice.
        appendAppStyleSheetFile(sheet, qApp);
        QCOMPARE(qApp->styleSheet().count("QLabelTitle"), 2);
    }

    void unopenableFileChangesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("absent") << dir.filePath("absent.css");
        QTest::newRow("folder") << dir.path();
        QTest::newRow("absent resource") << ":/res/css/absent.css";
        QTest::newRow("empty path") << QString();
    }
    void unopenableFileChangesNothing()
    {
        QFETCH(QString, path);
        qApp->setStyleSheet("A { }");
        appendAppStyleSheetFile(path, qApp);
        QCOMPARE(qApp->styleSheet(), QString("A { }"));
        QWidget widget;
        widget.setStyleSheet("B { }");
        appendStyleSheetFile(path, &widget);
        QCOMPARE(widget.styleSheet(), QString("B { }"));
    }

    void widgetSheetAppends()
    {
        QWidget widget;
        appendStyleSheetFile(sheet, &widget);
        QCOMPARE(widget.styleSheet(), QString::fromUtf8("QLabel#QLabelTitle { color: #123456; } /* ü */\n"));
    }

    void compiledInGeneralSheet()
    {
        initKvoResources();
        QFile general(":/res/css/general.css");
        QVERIFY(general.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(general.readAll());
        qApp->setStyleSheet(QString());
        appendAppStyleSheetFile(":/res/css/general.css", qApp);
        QCOMPARE(qApp->styleSheet(), text);
        // With an empty resource the comparison above would pass without anything being appended.
        QVERIFY(!text.isEmpty());
    }
};

QTEST_MAIN(TestStyleSheet)
#include "tst_stylesheet.moc"
