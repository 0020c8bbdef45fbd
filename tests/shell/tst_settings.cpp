// The settings dialog in a window of its own, as the user meets it: real clicks,
// drags and typing; the update manifest and the statistics come from the stand-in
// cloud; the restart goes through the restart launcher.
#define QTEST_QPA_MOUSE_HANDLING
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDragMoveEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include "../support/ArtworkCheck.h"
#include "KVOChildWindow2.h"
#include "StandinHarness.h"
#include "cloud/VersionUpdater.h"
#include "core/AppInfo.h"
#include "core/CountryList.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "core/VuStat.h"
#include "core/kvo_version.h"
#include "shell/DeviceRow.h"
#include "shell/MMessageBox.h"
#include "shell/ManageFilesWidget.h"
#include "shell_parts_support.h"

#include <functional>
#include <memory>

namespace {

const QString kManifestPath = QStringLiteral("/desktop-client-config/kvo_camera_pc_version.json");
// The one address in the served manifest, and so the address that must be opened when an update is
// accepted.
const QString kMirror = QStringLiteral("https://downloads.vantrel.example/KVOCamera-9.9.9.exe");

// Addresses the dialog hands to the desktop, caught instead of opened.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, given as a string in initTestCase(), so it has to
    // stay a slot called "open" that takes one QUrl.
    void open(const QUrl &url) { opened << url; }
};

// Once a shell message box is on screen, runs act from inside its event loop; when
// the box never shows or act fails, the box is closed so the test fails, not hangs.
void whenBoxShown(QWidget *owner, std::function<void(MMessageBox *)> act, int triesLeft = 1500)
{
    // The owner may be deleted between two tries; the guard is then null and the polling stops.
    QPointer<QWidget> guard(owner);
    // Callers arm this before the click that opens the box, because that click doesn't return
    // until the box is answered. The timer fires inside the box's own event loop.
    QTimer::singleShot(10, [guard, act, triesLeft] {
        if (!guard)
            return;
        MMessageBox *shown = nullptr;
        for (MMessageBox *box : guard->findChildren<MMessageBox *>())
            if (box->isVisible())
                shown = box;
        if (shown) {
            // Answering the box usually closes it and may delete it, so it is held by a QPointer
            // and looked at again only if it still exists.
            QPointer<MMessageBox> box(shown);
            act(shown);
            if (box && box->isVisible() && QTest::currentTestFailed())
                QTest::mouseClick(box->findChild<QPushButton *>("msg_close_btn_"), Qt::LeftButton);
        } else if (triesLeft > 0) {
            // Each try waits 10 ms, so the default of 1500 tries gives a box about 15 seconds to
            // appear.
            whenBoxShown(guard, act, triesLeft - 1);
        }
    });
}

QString boxTitle(MMessageBox *box)
{
    return box->findChild<QLabel *>("msg_head_")->text();
}

void clickBoxButton(MMessageBox *box, const char *name)
{
    QTest::mouseClick(box->findChild<QPushButton *>(name), Qt::LeftButton);
}

// Clicks the centre of a list row, scrolled into view first.
void clickListRow(QListWidget *list, int row)
{
    // visualItemRect() gives viewport coordinates. For a row scrolled out of view the centre would
    // lie outside the viewport and the click would miss.
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Compares the whole text, so the current country is found only with its "(Current)" suffix, and
// names must be in the language now in use. The result is -1 when no row matches.
int rowNamed(QListWidget *list, const QString &text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return i;
    return -1;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject savedLocale()
{
    // A missing or unreadable file parses to an empty object, so reading a key from it gives an
    // empty string and no error.
    return QJsonDocument::fromJson(readAll(QLatin1String(kLocaleConfigFile))).object();
}

QString settingIni()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/setting.ini");
}

QString iniAcceleration()
{
    QSettings ini(settingIni(), QSettings::IniFormat);
    // A key that was not written reads as an empty string, which can't be mistaken for the stored
    // "0" or "2".
    return ini.value("HardwareAcceleration").toString();
}

QJsonObject manifest(const QString &version)
{
    // The test chooses only the version. A test that needs an offer without an address replaces
    // MirrorList afterwards.
    return {{"LatestVersion", QJsonObject{{"version", version}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
                                          {"filesize", "1048576"}, {"filename", "KVOCamera.exe"}}},
            {"MirrorList", QJsonArray{kMirror}}};
}

// The statistics keys the stand-in collector has received, oldest first.
QStringList statKeys(StandinHarness &cloud)
{
    // Each report nests its event as document, content, values, key, and the first element is
    // taken at each level. A report of another shape adds an empty key, so it still shows up in
    // the number of keys.
    QStringList keys;
    for (const QJsonValue &v : cloud.server().account().snapshot().value("stats").toArray())
        keys << v.toObject().value("document").toArray().first().toObject().value("content").toArray().first()
                    .toObject().value("values").toArray().first().toObject().value("key").toString();
    return keys;
}

QColor background(QTableWidget *table, int row)
{
    // Column 2 is Device Status, the column whose cells are coloured by their text.
    return table->item(row, 2)->background().color();
}

QStringList column(QTableWidget *table, int col)
{
    // Reads the rows as they stand now, so after a sort or a drag the list shows the new order.
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, col)->text();
    return out;
}

} // namespace

// The language, the current country, the storage folder and the saved locale file belong to the
// whole process, not to one window. Tests start from English, the United States and no folder set,
// and those that change one of these put it back at their end. The window is built anew by open()
// for each test or data row, while the cloud, the translators and the address catcher serve the
// whole run.
class TestSettings : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    UrlCatcher urls;
    QTranslator english;
    QTranslator chinese;
    std::unique_ptr<KVOChildWindow2> window;
    // Points at the content of window, so it is valid only as long as that window; cleanup()
    // clears both together.
    ManageFilesWidget *settings = nullptr;
    QStringList restarts;  // what happened around a restart, in order

    // The settings window as the main window builds it, shown on a page.
    void open(int page, const DeviceRowList &rows = DeviceRowList())
    {
        // Deletes the old window first. With the next line alone the new window would be built
        // while the old one still existed, since reset() deletes only after its argument has been
        // made.
        window.reset();
        window.reset(new KVOChildWindow2(nullptr, 50));
        settings = new ManageFilesWidget(nullptr, page);
        settings->setDevices(rows);
        window->setContent(settings);
        window->setTitle(settingsWindowTitle());
        window->getLabelTitle()->setAlignment(Qt::AlignHCenter);
        window->move(200, 100);
        window->show();
        // A failure here returns from open(), not from the test that called it.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename T> T *child(const QString &name = QString()) const
    {
        // Searches the whole tree below the dialog; with an empty name the first child of the type
        // is taken.
        return settings->findChild<T *>(name);
    }
    QListWidget *navigation() const
    {
        // Restricted to direct children because the region page holds a QListWidget too, and a
        // search through all levels could return that one.
        return child<QWidget>("manage_widget_")->findChild<QListWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }
    QStackedWidget *pages() const { return child<QStackedWidget>(); }
    QListWidget *regionList() const { return pages()->widget(0)->findChild<QListWidget *>(); }
    QPushButton *button(int page, const QString &text) const
    {
        // Matches the visible text, which is translated, so the caller has to pass the text of the
        // language in use. The result is null when no button has it.
        for (QPushButton *b : pages()->widget(page)->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QLineEdit *folderField() const { return pages()->widget(1)->findChild<QLineEdit *>(); }
    QTableWidget *table() const { return pages()->widget(2)->findChild<QTableWidget *>(); }

    static DeviceRowList fiveCameras()
    {
        // Chosen so that each rule shows: the names and the ids sort in different orders, one room
        // is empty, one camera is shared although it has a room name, and Yard's status is neither
        // online nor offline.
        return {makeDeviceRow("Porch", "did-c", true, false, "Hall", "vantrel.camera.v1"),
                makeDeviceRow("Garage", "did-a", false, false, QString(), "vantrel.camera.v2"),
                makeDeviceRow("Nursery", "did-e", true, true, "Kids", "vantrel.camera.v1"),
                makeDeviceRow("Attic", "did-b", false, false, "Top", "vantrel.camera.p1"),
                DeviceRow{"Yard", "did-d", "standby", "Garden", "vantrel.camera.v2"}};
    }

    void useLanguage(int id)
    {
        // Both are taken out first, so that one translator is installed at a time. Removing one
        // that isn't installed does no harm.
        QCoreApplication::removeTranslator(&english);
        QCoreApplication::removeTranslator(&chinese);
        QCoreApplication::installTranslator(id == 0 ? &chinese : &english);
        // The program keeps its own language id beside the translator, and the two must agree: 0
        // goes with Chinese, 1 with English.
        setLanguage(id);
    }

    // Sets what the About page finds when it is built, so it has to be called before open(4). An
    // empty check time makes the page fetch the manifest; the current time keeps the stored
    // version and address in use.
    void resetUpdater(const QString &checkTime, const QString &version, const QString &url)
    {
        AppInfo::instance().setString("updater", "check_time", checkTime);
        AppInfo::instance().setString("updater", "version", version);
        AppInfo::instance().setInt("updater", "update_policy", 1);
        AppInfo::instance().setString("updater", "url", url);
    }

private slots:
    void initTestCase()
    {
        // The folder test looks for a QFileDialog and clicks its buttons, and a native dialog
        // would offer neither.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(cloud.start());
        sharedNetworkManager = new QNetworkAccessManager;
        initShellParts(false);
        QVERIFY(english.load(QStringLiteral(":/res/lang/vcam_en.qm")));
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        initCountryResources();
        loadLocaleConfigFor(QStringLiteral("en_US"));
        useLanguage(1);
        // The region tests count on this start: "United States(Current)" is selected and Save is
        // off.
        QCOMPARE(currentCountryCode(), QString("US"));
        // The file scheme is caught for Open Folder, the web schemes for the download and the
        // store link, so that no file manager or browser starts.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(scheme, &urls, "open");
        // Takes the place of starting a program: the call is noted as text, in the same list as
        // the region hook, so the order of the two can be compared.
        setRestartLauncher([this](const QString &program, const QStringList &arguments) {
            restarts << QStringLiteral("launch %1 %2").arg(QFileInfo(program).fileName(), arguments.join(' '));
        });
        parkPointer();
    }

    void cleanupTestCase()
    {
        // The window goes first, while the handlers and the network manager that its parts may
        // still use are in place.
        window.reset();
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
        // The launcher captures this object, so it must not stay installed after the object is
        // gone.
        setRestartLauncher(nullptr);
        delete sharedNetworkManager;
        // Cleared after the delete, so that later code finds a null pointer and not a dangling
        // one.
        sharedNetworkManager = nullptr;
    }

    void init()
    {
        // Runs before each data row as well, so what was opened or restarted in one row doesn't
        // count in the next.
        urls.opened.clear();
        restarts.clear();
    }

    void cleanup()
    {
        window.reset();
        settings = nullptr;
    }

    void picturesMatchTheScript()
    {
        QCOMPARE(QImage(":/res/imgs/about_logo.png").size(), QSize(160, 160));
        // A missing resource loads as a null image without any error, hence the explicit check.
        QVERIFY(!QImage(":/res/btns/dk_search_icon.png").isNull());
        verifyArtworkMatchesScript({"res/btns/dk_search_icon.png", "res/imgs/about_logo.png"});
    }

    // -------------------------------------------------------------- frame ----

    void pageNumbers_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("shown");
        for (int p = 0; p < 5; ++p)
            QTest::addRow("page %d", p) << p << p << p;
        // Numbers outside 0 to 4 select no navigation entry, yet the stack still shows its first
        // page. So entry is -1 while shown is 0.
        QTest::newRow("below") << -1 << -1 << 0;
        QTest::newRow("above") << 5 << -1 << 0;
    }
    void pageNumbers()
    {
        QFETCH(int, page);
        QFETCH(int, entry);
        QFETCH(int, shown);
        open(page);
        // The panel fills the window's content area, below the 50-pixel title bar.
        QCOMPARE(settings->findChild<QWidget *>("manage_widget_")->size(), QSize(1177, 632 - 50 - 1));
        QCOMPARE(navigation()->count(), 5);
        QCOMPARE(navigation()->currentRow(), entry);
        // Checked beside the current row because a list can have a current row that is not
        // selected.
        QCOMPARE(navigation()->selectedItems().size(), entry < 0 ? 0 : 1);
        QCOMPARE(pages()->currentIndex(), shown);
    }

    void navigationByClicks()
    {
        open(0);
        const QStringList entries{"Country and region", "Manage Files", "Manage Devices", "General Settings", "About"};
        // Runs from 4 down to 0 because the dialog opens on page 0. Going upwards, the first click
        // would hit the page already shown and prove nothing.
        for (int i = 4; i >= 0; --i) {
            QCOMPARE(navigation()->item(i)->text(), entries.at(i));
            clickListRow(navigation(), i);
            QCOMPARE(pages()->currentIndex(), i);
        }
        QCOMPARE(window->getLabelTitle()->text(), QString("Settings"));
    }

    // ------------------------------------------------------------- region ----

    void regionOpensOnCurrentCountry()
    {
        open(0);
        QListWidget *list = regionList();
        QCOMPARE(list->count(), countryList().size());
        QCOMPARE(list->currentItem()->text(), QString("United States(Current)"));
        QVERIFY(list->currentItem()->isSelected());
        // Save is off while the selected country is the current one.
        QVERIFY(!button(0, "Save")->isEnabled());
    }

    void searchWithBlanksAroundThreeLetters()
    {
        open(0);
        QLineEdit *search = pages()->widget(0)->findChild<QLineEdit *>();
        QCOMPARE(search->placeholderText(), QString("Search"));
        QTest::mouseClick(search, Qt::LeftButton);
        // Lower case with blanks on both sides, where the expected list is made from the bare
        // "STA" in upper case. The two agree only if the search trims its text and ignores case.
        QTest::keyClicks(search, "  sta ");
        QStringList expected;
        for (const CountryInfo *c : countryList())
            if (c->name.toUpper().contains("STA"))
                expected << (c->countryCode == "US" ? c->name + "(Current)" : c->name);
        // Makes sure that the comparison is made on a real list and that "STA" matches more than a
        // handful of letters in one name.
        QVERIFY(expected.size() > 3);
        QStringList shown;
        for (int i = 0; i < regionList()->count(); ++i)
            shown << regionList()->item(i)->text();
        QCOMPARE(shown, expected);
        QCOMPARE(regionList()->currentItem()->text(), QString("United States(Current)"));

        // Nothing matches: empty list, Save off.
        QTest::keyClicks(search, "qqq");
        QCOMPARE(regionList()->count(), 0);
        QVERIFY(!button(0, "Save")->isEnabled());

        // Cleared: the whole list again, the current country selected.
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(regionList()->count(), countryList().size());
        QCOMPARE(regionList()->currentItem()->text(), QString("United States(Current)"));
    }

    void otherCountryEnablesSave()
    {
        open(0);
        QPushButton *save = button(0, "Save");
        clickListRow(regionList(), rowNamed(regionList(), "Mexico"));
        QVERIFY(save->isEnabled());
        // Going back to the current country must turn Save off again: it follows the difference
        // from the current country, not whether a row was clicked.
        clickListRow(regionList(), rowNamed(regionList(), "United States(Current)"));
        QVERIFY(!save->isEnabled());
        clickListRow(regionList(), rowNamed(regionList(), "Germany"));
        QVERIFY(save->isEnabled());
    }

    void regionSave_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("hook");
        // Mexico has the same region as the United States, "us", so the box has the ordinary
        // title. Germany belongs to "de", and its title warns about another server. The row
        // without a hook checks that a restart also works when no callback was set.
        QTest::newRow("same region, cancel") << "Mexico" << "MX" << "us" << "Country and region" << false << true;
        QTest::newRow("other region, cancel") << "Germany" << "DE" << "de" << "This region uses another server" << false << true;
        QTest::newRow("same region, ok") << "Mexico" << "MX" << "us" << "Country and region" << true << true;
        QTest::newRow("other region, ok") << "Germany" << "DE" << "de" << "This region uses another server" << true << true;
        QTest::newRow("other region, ok, no hook") << "Germany" << "DE" << "de" << "This region uses another server" << true
                                                   << false;
    }
    void regionSave()
    {
        QFETCH(QString, country);
        QFETCH(QString, code);
        QFETCH(QString, region);
        QFETCH(QString, title);
        QFETCH(bool, ok);
        QFETCH(bool, hook);
        // Removed first, so that after a cancel its absence shows that nothing was saved.
        QFile::remove(QLatin1String(kLocaleConfigFile));
        open(0);
        if (hook)
            settings->setBeforeRegionRestart([this] {
                // Notes the country code found in the file at the moment of the call. "stop
                // cameras, config DE" therefore proves that the choice was written before the
                // cameras are stopped.
                restarts << QStringLiteral("stop cameras, config %1").arg(savedLocale().value("countryCode").toString());
            });
        clickListRow(regionList(), rowNamed(regionList(), country));

        QString shownTitle;
        bool cancelShown = false;
        whenBoxShown(settings, [&](MMessageBox *box) {
            shownTitle = boxTitle(box);
            cancelShown = box->findChild<QPushButton *>("msg_cancel_btn_")->isVisible();
            clickBoxButton(box, ok ? "msg_ok_btn_" : "msg_cancel_btn_");
        });
        // The restart ends the running event loops, as it does in the program.
        QTimer::singleShot(0, [this] {
            // Clicked from inside exec() so that the restart has a running event loop to end. The
            // call returns once the box has been answered and any restart handled.
            QTest::mouseClick(button(0, "Save"), Qt::LeftButton);
            // After a cancel there is no restart to end the loop, so it is ended here.
            QCoreApplication::exit(0);
        });
        QTimer guard;  // ends with this function, so it cannot quit a later loop
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        // If the loop is still running after 60 seconds it ends with 99, and the comparison with 0
        // below fails instead of hanging.
        guard.start(60000);
        QCOMPARE(QCoreApplication::exec(), 0);

        QCOMPARE(shownTitle, title);
        QVERIFY(cancelShown);
        if (ok) {
            QCOMPARE(savedLocale().value("countryCode").toString(), code);
            // The region is saved with the country, Mexico as "us" and Germany as "de".
            QCOMPARE(savedLocale().value("machineCode").toString(), region);
            QCOMPARE(currentCountryCode(), code);
            QStringList expected;
            if (hook)
                expected << "stop cameras, config " + code;
            expected << "launch " + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + " ignore_runonce";
            // Fixes the order as well: the hook comes first, then the launch with its one
            // argument.
            QCOMPARE(restarts, expected);
            QVERIFY(!window->isVisible());
        } else {
            QVERIFY(!QFile::exists(QLatin1String(kLocaleConfigFile)));
            QCOMPARE(currentCountryCode(), QString("US"));
            QVERIFY(restarts.isEmpty());
        }
        // The rows that save have changed the current country for the whole process; the next row
        // starts from the United States again.
        setCurrentCountry(*findCountry("US"));
        QFile::remove(QLatin1String(kLocaleConfigFile));
    }

    // The next opening after a language switch lists the names of that language.
    void languageSwitchRenamesCountries()
    {
        useLanguage(0);
        open(0);
        QCOMPARE(regionList()->currentItem()->text(), QString::fromUtf8("美国(当前)"));
        QVERIFY(rowNamed(regionList(), QString::fromUtf8("德国")) >= 0);
        QCOMPARE(navigation()->item(0)->text(), QString::fromUtf8("国家和地区"));
        QVERIFY(button(0, QString::fromUtf8("保存")));
        // Closed before the switch back, so the English names come from a newly built page and not
        // from retranslating the open one.
        window.reset();
        useLanguage(1);
        open(0);
        QCOMPARE(regionList()->currentItem()->text(), QString("United States(Current)"));
    }

    // -------------------------------------------------------------- files ----

    void changeStoresTheFolder_data()
    {
        QTest::addColumn<QString>("pick");   // "new", "same" or "cancel"
        QTest::newRow("another folder") << "new";
        QTest::newRow("the configured folder again") << "same";
        QTest::newRow("cancelled") << "cancel";
    }
    void changeStoresTheFolder()
    {
        QFETCH(QString, pick);
        QTemporaryDir before, after;
        // The temporary directory may be reached through a symbolic link, so paths are brought to
        // their canonical form before they are compared.
        const QString configured = QDir(before.path()).canonicalPath();
        const QString other = QDir(after.path()).canonicalPath();
        setFileStorageDir(configured);
        // Removed after the folder has been set, so that the file's presence at the end tells
        // whether the Change button saved something.
        QFile::remove(QLatin1String(kLocaleConfigFile));
        open(1);
        QCOMPARE(folderField()->text(), configured);
        QCOMPARE(folderField()->styleSheet(), QString("color: rgb(0,0,0)"));

        const QString chosen = pick == "same" ? configured : other;
        // Answers the folder dialog from inside its loop; the state outlives this
        // function in case the dialog never comes.
        struct Answer
        {
            bool seen = false;
            bool done = false;
            QString caption;
        };
        auto state = std::make_shared<Answer>();
        // The function starts itself again for another try, so its lambda holds only a weak
        // pointer to it; a shared one would form a cycle that is never freed. Once the test
        // returns the pointer can't be locked and the polling ends.
        std::shared_ptr<std::function<void(int)>> answer = std::make_shared<std::function<void(int)>>();
        *answer = [state, pick, chosen, weak = std::weak_ptr<std::function<void(int)>>(answer)](int triesLeft) {
            QTimer::singleShot(10, [state, pick, chosen, weak, triesLeft] {
                // Set as soon as the Change click has returned, so that a timer still waiting
                // doesn't touch a dialog opened later.
                if (state->done)
                    return;
                // The dialog runs its own loop inside the click on Change, and this timer fires in
                // that loop, when the dialog is the active modal widget.
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!dialog) {
                    if (auto again = weak.lock(); again && triesLeft > 0)
                        (*again)(triesLeft - 1);
                    return;
                }
                state->seen = true;
                state->caption = dialog->windowTitle();
                auto *buttons = dialog->findChild<QDialogButtonBox *>();
                if (pick == "cancel") {
                    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                    return;
                }
                dialog->setDirectory(chosen);
                QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
                if (dialog->isVisible())
                    dialog->reject();  // the click did not end it: fail below, never hang
            });
        };
        (*answer)(1500);
        QTest::mouseClick(button(1, "Change"), Qt::LeftButton);
        state->done = true;
        // Tells a dialog that never appeared from one that was cancelled, which would otherwise
        // leave the same settings behind.
        QVERIFY(state->seen);
        QCOMPARE(state->caption, QString("File Storage"));
        if (pick == "cancel") {
            // A cancel must leave all three places alone: the setting, the saved file and the
            // field.
            QCOMPARE(fileStorageDir(), configured);
            QVERIFY(!QFile::exists(QLatin1String(kLocaleConfigFile)));
            QCOMPARE(folderField()->text(), configured);
        } else {
            QCOMPARE(QDir(fileStorageDir()).canonicalPath(), chosen);
            // Picking the configured folder again is saved like any other choice, so the "same"
            // row also expects the file to exist.
            QCOMPARE(QDir(savedLocale().value("filestorage").toString()).canonicalPath(), chosen);
            QCOMPARE(QDir(folderField()->text()).canonicalPath(), chosen);
            QCOMPARE(folderField()->styleSheet(), QString("color: rgb(0,0,0)"));
        }
        // The temporary folders are deleted when this function ends, so the setting must not go on
        // pointing at one of them.
        setFileStorageDir(QString());
    }

    void openFolder_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("ok");
        QTest::newRow("exists: opened") << false << true;
        QTest::newRow("deleted, create") << true << true;
        QTest::newRow("deleted, cancel") << true << false;
    }
    void openFolder()
    {
        QFETCH(bool, deleted);
        QFETCH(bool, ok);
        QTemporaryDir base;
        // Two levels below the temporary directory, and the deletion below takes "media" with
        // everything in it. Creating the folder again therefore means creating its parent too.
        const QString folder = base.path() + "/media/kvo";
        QVERIFY(QDir().mkpath(folder));
        setFileStorageDir(folder);
        // Opened while the folder still exists; the deletion then happens behind the open page,
        // and the click has to notice it.
        open(1);
        QCOMPARE(folderField()->styleSheet(), QString("color: rgb(0,0,0)"));
        if (deleted)
            QVERIFY(QDir(base.path() + "/media").removeRecursively());

        QString title, text;
        if (deleted) {
            whenBoxShown(settings, [&](MMessageBox *box) {
                title = boxTitle(box);
                text = box->findChild<QTextEdit *>("msg_body_")->toPlainText();
                clickBoxButton(box, ok ? "msg_ok_btn_" : "msg_cancel_btn_");
            });
        }
        QTest::mouseClick(button(1, "Open Folder"), Qt::LeftButton);
        if (!deleted) {
            QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        } else {
            QCOMPARE(title, QString("Manage Files"));
            QCOMPARE(text, QString("The folder does not exist. Do you want to create it?"));
            // Creating the folder doesn't also open it, so no address is handed over whichever way
            // the box was answered.
            QVERIFY(urls.opened.isEmpty());
            QCOMPARE(QFileInfo(folder).isDir(), ok);
            // Black in the cancelled row too, although the folder is missing there. Red appears in
            // missingFolderShowsRed(), where the folder is already missing when the page opens.
            QCOMPARE(folderField()->styleSheet(), QString("color: rgb(0,0,0)"));
            // The box is gone with its answer.
            QVERIFY(settings->findChildren<MMessageBox *>().isEmpty());
        }
        setFileStorageDir(QString());
    }

    void missingFolderShowsRed()
    {
        setFileStorageDir(QDir::temp().filePath("no-such-folder/kvo"));
        open(1);
        QCOMPARE(folderField()->styleSheet(), QString("color: rgb(255,0,0)"));
        // The path is for display; it is changed through the Change button, not by typing.
        QVERIFY(!folderField()->isEnabled());
        setFileStorageDir(QString());
    }

    // ------------------------------------------------------------ devices ----

    void tableShowsTheRows()
    {
        open(2, fiveCameras());
        QTableWidget *t = table();
        QCOMPARE(t->rowCount(), 5);
        QCOMPARE(t->columnCount(), 5);
        QStringList headers;
        for (int c = 0; c < 5; ++c)
            headers << t->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({"Device Name", "Device ID", "Device Status", "Room", "Device Model"}));
        QCOMPARE(QList<int>({t->columnWidth(0), t->columnWidth(1), t->columnWidth(2), t->columnWidth(3),
                             t->columnWidth(4)}),
                 QList<int>({200, 150, 150, 150, 200}));
        // Garage has no room name and shows "Default Room". Nursery has the room "Kids" but is
        // shared, and "Shared" takes its place. The others show their own room.
        QCOMPARE(column(t, 3), QStringList({"Hall", "Default Room", "Shared", "Top", "Garden"}));
        QCOMPARE(background(t, 0), QColor(73, 110, 224));
        QCOMPARE(background(t, 1), QColor(231, 77, 77));
        // Neither word: the table's own background.
        QCOMPARE(t->item(4, 2)->background().style(), Qt::NoBrush);
        QCOMPARE(t->dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The order handed back starts out as the order given to setDevices().
        QStringList ids;
        for (const DeviceRow &row : settings->deviceOrder())
            ids << row.id;
        QCOMPARE(ids, QStringList({"did-c", "did-a", "did-e", "did-b", "did-d"}));
    }

    void dragSwapsTwoRows()
    {
        open(2, fiveCameras());
        QTableWidget *t = table();
        QWidget *viewport = t->viewport();
        const QPoint from = t->visualItemRect(t->item(0, 0)).center();
        const QPoint to = t->visualItemRect(t->item(3, 0)).center();
        // The drag runs a loop of its own; the rest of the gesture comes from inside it.
        QTimer::singleShot(100, [=] { QTest::mouseMove(viewport, (from + to) / 2); });
        QTimer::singleShot(200, [=] { QTest::mouseMove(viewport, to); });
        QTimer::singleShot(300, [=] { QTest::mouseMove(viewport, to + QPoint(2, 0)); });
        QTimer::singleShot(400, [=] { QTest::mouseRelease(viewport, Qt::LeftButton, {}, to + QPoint(2, 0)); });
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        // The first move arms the drag, the second (past the start distance) starts it.
        QTest::mouseMove(viewport, from + QPoint(0, 3));
        QTest::mouseMove(viewport, from + QPoint(0, 20));
        // The dragged row and the target row trade places and the rest stay: c, a, e, b, d becomes
        // b, a, e, c, d. Inserting the row at the target would have shifted the rows between them.
        QTRY_COMPARE_WITH_TIMEOUT(column(t, 1), QStringList({"did-b", "did-a", "did-e", "did-c", "did-d"}), 10000);
        QCOMPARE(column(t, 0), QStringList({"Attic", "Garage", "Nursery", "Porch", "Yard"}));
        // The colour moves with its row: Attic is offline and now on top, and Porch, online, is at
        // row 3.
        QCOMPARE(background(t, 0), QColor(231, 77, 77));
        QCOMPARE(background(t, 3), QColor(73, 110, 224));
        QCOMPARE(background(t, 1), QColor(231, 77, 77));
        QCOMPARE(t->rowCount(), 5);
        QStringList ids;
        for (const DeviceRow &row : settings->deviceOrder())
            ids << row.id;
        QCOMPARE(ids, QStringList({"did-b", "did-a", "did-e", "did-c", "did-d"}));
    }

    // A drag from another program never gets to drop: InternalMove refuses it.
    void foreignDragRefused()
    {
        open(2, fiveCameras());
        QTableWidget *t = table();
        // What a drag of row 1 carries, offered by someone else.
        const std::unique_ptr<QMimeData> rowData(t->model()->mimeData({t->model()->index(0, 0)}));
        QMimeData data;
        // The same bytes as a drag of the table's own, but sent as bare events with no drag
        // running. They have no source widget, and InternalMove accepts only drags that come from
        // the view itself.
        data.setData("application/x-qabstractitemmodeldatalist", rowData->data("application/x-qabstractitemmodeldatalist"));
        const QPoint at = t->visualItemRect(t->item(3, 0)).center();
        QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(t->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(t->viewport(), &move);
        QVERIFY(!move.isAccepted());
        // Drops without item data change nothing either.
        QMimeData plain;
        plain.setText("did-x");
        // Sent although the move was refused, to show that the drop handler also leaves the rows
        // alone when the data has no item format.
        QDropEvent drop(at, Qt::MoveAction, &plain, Qt::LeftButton, {});
        QApplication::sendEvent(t->viewport(), &drop);
        QCOMPARE(column(t, 1), QStringList({"did-c", "did-a", "did-e", "did-b", "did-d"}));
    }

    void headerClicksSort_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<QStringList>>("names");
        // The direction turns with each header click, whichever column is hit: first descending,
        // second ascending, third descending. The third click is the first on the id column, yet
        // it gives e, d, c, b, a: Nursery, Yard, Porch, Attic, Garage.
        QTest::newRow("name, name, id")
            << QList<int>{0, 0, 1}
            << QList<QStringList>{{"Yard", "Porch", "Nursery", "Garage", "Attic"},
                                  {"Attic", "Garage", "Nursery", "Porch", "Yard"},
                                  {"Nursery", "Yard", "Porch", "Attic", "Garage"}};
        // Here the id column gets the second click, so it sorts ascending: a, b, c, d, e, which is
        // Garage, Attic, Porch, Yard, Nursery.
        QTest::newRow("name, id")
            << QList<int>{0, 1}
            << QList<QStringList>{{"Yard", "Porch", "Nursery", "Garage", "Attic"},
                                  {"Garage", "Attic", "Porch", "Yard", "Nursery"}};
    }
    void headerClicksSort()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<QStringList>, names);
        open(2, fiveCameras());
        QTableWidget *t = table();
        QHeaderView *header = t->horizontalHeader();
        for (int i = 0; i < clicks.size(); ++i) {
            const int col = clicks.at(i);
            // The middle of the section, away from its edges, where a press could take hold of the
            // resize handle instead of sorting.
            const QPoint at(header->sectionViewportPosition(col) + header->sectionSize(col) / 2, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(column(t, 0), names.at(i));
        }
        // The colours stay with their texts.
        for (int r = 0; r < t->rowCount(); ++r) {
            // Looked up by text because the rows have moved. Yard's "standby" matches neither word
            // and is passed over.
            const QString status = t->item(r, 2)->text();
            if (status == "online")
                QCOMPARE(background(t, r), QColor(73, 110, 224));
            else if (status == "offline")
                QCOMPARE(background(t, r), QColor(231, 77, 77));
        }
    }

    // ------------------------------------------------------------ general ----

    void hardwareAcceleration()
    {
        // Without the file the page shows its default, which is on.
        QFile::remove(settingIni());
        open(3);
        auto *toggle = pages()->widget(3)->findChild<QCheckBox *>();
        QCOMPARE(toggle->text(), QString("Enable Hardware Acceleration"));
        QVERIFY(toggle->isChecked());
        QVERIFY(!QFile::exists(settingIni()));  // building the page writes nothing
        // A check box reacts on its indicator and label, not across its whole width. Half the
        // height from the left edge hits the indicator, where the centre of a wide widget could
        // miss.
        const QPoint box(toggle->height() / 2, toggle->height() / 2);
        QTest::mouseClick(toggle, Qt::LeftButton, {}, box);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(iniAcceleration(), QString("0"));
        QTest::mouseClick(toggle, Qt::LeftButton, {}, box);
        // On is stored as "2" and off as "0".
        QCOMPARE(iniAcceleration(), QString("2"));

        // Stored off: shown off on the next opening.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, box);
        // Builds a new window, so the state shown comes from the file and not from the old check
        // box.
        open(3);
        QVERIFY(!pages()->widget(3)->findChild<QCheckBox *>()->isChecked());
        QFile::remove(settingIni());
    }

    // -------------------------------------------------------------- about ----

    void aboutVersion_data()
    {
        QTest::addColumn<QString>("served");     // manifest version
        QTest::addColumn<QString>("button");     // how the box is answered
        QTest::addColumn<bool>("offered");       // OK and Cancel shown
        QTest::addColumn<QString>("event");      // statistics event, or empty
        QTest::addColumn<bool>("opened");
        QTest::newRow("newer, ok") << "9.9.9.1" << "msg_ok_btn_" << true << "accept_manual_updates" << true;
        QTest::newRow("newer, cancel") << "9.9.9.1" << "msg_cancel_btn_" << true << "ignore_manual_updates" << false;
        // The extra ".1" makes the served text differ from the program's version, but the fourth
        // part doesn't count, so no update is offered.
        QTest::newRow("same version") << QString(KVO_VERSION_STRING) + ".1" << "msg_ok_btn_" << false << QString()
                                      << false;
    }
    void aboutVersion()
    {
        QFETCH(QString, served);
        QFETCH(QString, button);
        QFETCH(bool, offered);
        QFETCH(QString, event);
        QFETCH(bool, opened);
        cloud.server().account().update([&](QJsonObject &doc) {
            doc.insert("versionManifest", manifest(served));
            // Emptied for each row, because the number of events is compared below.
            doc.insert("stats", QJsonArray());
        });
        cloud.server().requestLog().clear();
        // Has to come before open(4), which starts the check; with no check time stored the
        // manifest is fetched.
        resetUpdater(QString(), QString(), QString());
        open(4);
        QStringList texts;
        for (QLabel *l : pages()->widget(4)->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains(QString(KVO_VERSION_STRING)));
        auto *updater = settings->findChild<VersionUpdater *>();
        const QVersionNumber expected(QVersionNumber::fromString(served).segments().mid(0, 3));
        // Waits for the manifest before clicking. Clicked earlier, the box would answer from the
        // stored version, which has just been emptied.
        QTRY_COMPARE_WITH_TIMEOUT(updater->latestVersion(), expected, 15000);

        QString title, text;
        bool cancelShown = false;
        whenBoxShown(settings, [&](MMessageBox *box) {
            title = boxTitle(box);
            text = box->findChild<QTextEdit *>("msg_body_")->toPlainText();
            cancelShown = box->findChild<QPushButton *>("msg_cancel_btn_")->isVisible();
            clickBoxButton(box, qPrintable(button));
        });
        // The local string called button hides the member function, hence this->. The click
        // returns after the box was answered, so the captured values can be compared at once.
        QTest::mouseClick(this->button(4, "Check for Updates"), Qt::LeftButton);
        QCOMPARE(title, QString("Software Update"));
        QCOMPARE(cancelShown, offered);
        if (offered)
            QCOMPARE(text, QString("The current version is %1 and version 9.9.9 is available. Update now?").arg(KVO_VERSION_STRING));
        else
            QCOMPARE(text, QString("Version %1 is the latest version.").arg(KVO_VERSION_STRING));
        // In the "same version" row OK is clicked as well, but it only closes the notice and
        // nothing is opened.
        QCOMPARE(urls.opened, opened ? QList<QUrl>{QUrl(kMirror)} : QList<QUrl>());

        // A marker sent afterwards: once it has arrived, an event of the box would have too.
        VuStat::reportAction("settings_test_marker");
        QTRY_VERIFY_WITH_TIMEOUT(statKeys(cloud).contains("settings_test_marker"), 15000);
        // The marker alone makes one key, the marker and the box's event make two. The marker is
        // then taken out, so it doesn't matter which of them arrived first.
        QTRY_COMPARE_WITH_TIMEOUT(statKeys(cloud).size(), event.isEmpty() ? 1 : 2, 15000);
        QStringList keys = statKeys(cloud);
        keys.removeAll("settings_test_marker");
        QCOMPARE(keys, event.isEmpty() ? QStringList() : QStringList{event});
    }

    // A stored download address that is not a web address is never handed on.
    void aboutOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << kMirror << true;
        QTest::newRow("http") << "http://downloads.vantrel.example/KVOCamera.exe" << true;
        QTest::newRow("local file") << "file:///tmp/KVOCamera.desktop" << false;
        QTest::newRow("other scheme") << "smb://share.vantrel.example/KVOCamera.exe" << false;
        QTest::newRow("no host") << "https:///KVOCamera.exe" << false;
        QTest::newRow("empty") << QString() << false;
    }
    void aboutOpensOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        // Checked today, so no fetch replaces the stored answer. An empty address does
        // start one; the cloud then offers no address either, so the row's outcome does
        // not hang on whether that answer arrives before the click.
        cloud.server().account().update([&](QJsonObject &doc) {
            QJsonObject offer = manifest("9.9.9.2");
            offer.insert("MirrorList", QJsonArray());
            doc.insert("versionManifest", offer);
        });
        resetUpdater(QDateTime::currentDateTime().toString(Qt::ISODate), "9.9.9", address);
        open(4);
        // For every row with an address a started check would mean that the stored answer is about
        // to be replaced. The empty row is excused, since it does fetch.
        QVERIFY(!settings->findChild<VersionUpdater *>()->checkStarted() || address.isEmpty());
        // OK is clicked in every row, so it is the address that decides whether something is
        // opened.
        whenBoxShown(settings, [&](MMessageBox *box) { clickBoxButton(box, "msg_ok_btn_"); });
        QTest::mouseClick(button(4, "Check for Updates"), Qt::LeftButton);
        QCOMPARE(urls.opened, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>());
        // The helper has to give the same verdict as the dialog did for the same address.
        QCOMPARE(isWebAddress(address), opened);
    }

    void storeLinkOpens()
    {
        // An old version checked just now: the page has no reason to fetch and nothing newer to
        // offer while the link is tested.
        resetUpdater(QDateTime::currentDateTime().toString(Qt::ISODate), "1.0.0", kMirror);
        open(4);
        QLabel *link = nullptr;
        for (QLabel *l : pages()->widget(4)->findChildren<QLabel *>())
            if (l->text().contains("Zorbix Store"))
                link = l;
        QVERIFY(link);
        // The click has to land on the link text itself for the link to be activated, and the
        // centre of the label lies on it.
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(urls.opened.size(), 1, 10000);
        QCOMPARE(urls.opened.first().scheme(), QString("https"));
    }

    // --------------------------------------------------------- screenshots ----

    void screenshots_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("English") << 1 << "en";
        QTest::newRow("Chinese") << 0 << "zh";
    }
    void screenshots()
    {
        QFETCH(int, language);
        QFETCH(QString, suffix);
        useLanguage(language);
        // Checked just now, so the About page starts no fetch and its picture doesn't depend on
        // when the cloud answers.
        resetUpdater(QDateTime::currentDateTime().toString(Qt::ISODate), "1.0.0", kMirror);
        QTemporaryDir storage;
        // A folder that exists, so the path on the Manage Files page is drawn in black and not in
        // red.
        setFileStorageDir(storage.path());
        const char *names[] = {"region", "files", "devices", "general", "about"};
        for (int page = 0; page < 5; ++page) {
            DeviceRowList rows = fiveCameras();
            open(page, rows);
            parkPointer();
            QTest::qWait(50);
            saveScreen(window.get(), QStringLiteral("settings_%1_%2").arg(names[page], suffix));
        }
        // The region question over the dialog.
        open(0);
        // The list shows names in the current language, so Germany is looked up by its code and
        // then clicked by whatever name it has now.
        clickListRow(regionList(), rowNamed(regionList(), findCountry("DE")->name));
        bool shown = false;
        whenBoxShown(settings, [&](MMessageBox *box) {
            shown = true;
            saveScreen(window.get(), QStringLiteral("settings_region_box_%1").arg(suffix));
            // Cancelled so that the picture is taken without saving a country or starting a
            // restart.
            clickBoxButton(box, "msg_cancel_btn_");
        });
        // The button is found by its visible text, so "Save" is passed through the installed
        // translator first.
        QTest::mouseClick(button(0, QCoreApplication::translate("ManageFilesWidget", "Save")), Qt::LeftButton);
        // Fails when the box didn't appear, in which case its picture is missing too.
        QVERIFY(shown);
        setFileStorageDir(QString());
        useLanguage(1);
    }
};

KVO_GUI_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
