// The English a user meets: each text of the English translation files (the program's
// and the widget library's) is spelt as an English dictionary spells it. The checker is
// hunspell with Debian's en_US dictionary; the program's own names (its brands, key
// names, speeds) are in a short word list beside this test.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Every finished translation of a .ts file (each plural form too), one per entry.
QStringList translations(const QString &path)
{
    QStringList out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            if (type == QLatin1String("obsolete") || type == QLatin1String("vanished"))
                continue;
            if (xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes"))
                continue; // its forms follow
            out << xml.readElementText();
        } else if (xml.name() == QLatin1String("numerusform")) {
            out << xml.readElementText();
        }
    }
    return out;
}

// What the user reads of a text: no markup, no place holders.
QString readable(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.remove(QRegularExpression(QStringLiteral("%(n|\\d+)")));
    return text.simplified();
}

// The words hunspell does not know in `lines`, each with the first line holding it:
// {line, word}. One run of the checker for all.
QList<QPair<QString, QString>> misspelt(const QStringList &lines, QString *error)
{
    QList<QPair<QString, QString>> out;
    QProcess checker;
    checker.start(QStringLiteral("hunspell"), {QStringLiteral("-i"), QStringLiteral("utf-8"), QStringLiteral("-d"),
                                               QStringLiteral("en_US"), QStringLiteral("-p"),
                                               QStringLiteral(KVO_OWN_WORDS), QStringLiteral("-l")});
    if (!checker.waitForStarted(30000)) {
        *error = QStringLiteral("hunspell does not start: ") + checker.errorString();
        return out;
    }
    checker.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    checker.closeWriteChannel();
    if (!checker.waitForFinished(120000) || checker.exitCode() != 0) {
        *error = QStringLiteral("hunspell failed: ") + QString::fromUtf8(checker.readAllStandardError());
        return out;
    }
    for (const QByteArray &bytes : checker.readAllStandardOutput().split('\n')) {
        const QString word = QString::fromUtf8(bytes.trimmed());
        if (word.isEmpty())
            continue;
        QString where;
        for (const QString &line : lines)
            if (line.contains(word)) {
                where = line;
                break;
            }
        out << qMakePair(where, word);
    }
    return out;
}

} // namespace

class TestSpelling : public QObject
{
    Q_OBJECT
private slots:
    // The checker itself: it finds what was wrong in these files before, and passes the
    // program's own names and plain English.
    void checkerFindsMisspellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wrong");
        QTest::newRow("information") << "Infomation" << "Infomation";
        QTest::newRow("intrusion") << "Instrusion in key areas" << "Instrusion";
        QTest::newRow("detection") << "Fence detecion event" << "detecion";
        QTest::newRow("made-up verb") << "Authing pincode..." << "Authing";
        QTest::newRow("run together") << "FullScreen(F11)" << "FullScreen";
        QTest::newRow("own names") << "Zoom (Ctrl + mouse wheel) in the Zorbix Store, x16" << "";
    }
    void checkerFindsMisspellings()
    {
        QFETCH(QString, text);
        QFETCH(QString, wrong);
        QString error;
        const auto found = misspelt({text}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList words;
        for (const auto &f : found)
            words << f.second;
        QVERIFY2(wrong.isEmpty() ? words.isEmpty() : words.contains(wrong), qPrintable(words.join(QLatin1Char(' '))));
    }

    void translationsAreEnglish_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("program") << "app/resources/lang/vcam_en.ts";
        QTest::newRow("widgets") << "widgets/langs/KVOWidgets_en.ts";
    }
    void translationsAreEnglish()
    {
        QFETCH(QString, file);
        const QStringList texts = translations(qEnvironmentVariable("KVO_SOURCE_DIR") + QLatin1Char('/') + file);
        QVERIFY(texts.size() >= 5);
        QStringList lines;
        for (const QString &t : texts)
            if (!readable(t).isEmpty())
                lines << readable(t);
        QString error;
        const auto found = misspelt(lines, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList report;
        for (const auto &f : found)
            report << QStringLiteral("\"%1\" in \"%2\"").arg(f.second, f.first);
        QVERIFY2(report.isEmpty(), qPrintable(report.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(TestSpelling)
#include "tst_spelling.moc"
