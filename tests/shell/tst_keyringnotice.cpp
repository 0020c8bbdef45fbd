// A computer with no credential store: the session bus is the test's own and starts no
// service by itself, so no keyring answers. The real sign-in (the sign-in program
// against the stand-in cloud) cannot keep the account, and the main window tells the
// user so: the notice must lie above the four tiles on the screen (one of them
// playing), answer a click and Return, count as told only once closed, and stay silent
// at the next start.
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "../signin/SecureStandin.h"
#include "../support/ServerInput.h"
#include "MainWindowTestSupport.h"
#include "ScreenShare.h"
#include "cloud/SignIn.h"
#include "core/AppInfo.h"
#include "core/DeviceProfile.h"
#include "core/Startup.h"
#include "link/MetaTypes.h"
#include "media/frame/FrameRecords.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A session bus of the test's own without service files: nothing is started on a call,
// as on a computer where no keyring is installed. Made before the application, so Qt
// and the credential store meet it first.
class QuietSessionBus
{
public:
    QuietSessionBus()
    {
        char dirTemplate[] = "/tmp/kvo-quiet-bus.XXXXXX";
        if (!mkdtemp(dirTemplate))
            return;
        m_dir = dirTemplate;
        const QByteArray config = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path="
                                  + m_dir + "/bus</listen><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n";
        const QByteArray configFile = m_dir + "/session.conf";
        if (FILE *f = fopen(configFile.constData(), "w")) {
            fwrite(config.constData(), 1, size_t(config.size()), f);
            fclose(f);
        }
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const QByteArray fd = "--print-address=" + QByteArray::number(fds[1]);
            const QByteArray conf = "--config-file=" + configFile;
            execlp("dbus-daemon", "dbus-daemon", "--nofork", conf.constData(), fd.constData(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        QByteArray address;
        char c;
        while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        close(fds[0]);
        if (!address.isEmpty())
            setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
        else
            fprintf(stderr, "no private session bus\n");
    }
    ~QuietSessionBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.isEmpty())
            QDir(QString::fromLocal8Bit(m_dir)).removeRecursively();
    }

private:
    QByteArray m_dir;
    pid_t m_pid = -1;
};

const QString kTold = QStringLiteral("account_not_kept_told");

bool told()
{
    return AppInfo::instance().getBool(QStringLiteral("settings"), kTold, false);
}

} // namespace

class TestKeyringNotice : public QObject
{
    Q_OBJECT

    SecureStandin standin;
    MainWindow *window = nullptr;
    QPixmap picture;

    MMessageBox *notice() const { return window ? window->findChild<MMessageBox *>() : nullptr; }

    bool tilesShown() const
    {
        return window && window->view()->pageStatus() == PageCameras && window->view()->shownTiles().size() == 4
               && window->view()->shownTiles().first()->view();
    }

    // One tile plays: it is given pictures as a playing tile is.
    void playFirstTile()
    {
        VuCameraWidgetUI *v = window->view()->shownTiles().first()->view();
        v->setState(Playing);
        FrameInfo live;
        live.time = uint32_t(QDateTime::currentSecsSinceEpoch());
        live.width = picture.width();
        live.height = picture.height();
        v->showFrame(picture, live);
    }

    // The program's start after the sign-in, as main makes it.
    void startWindow()
    {
        window = new MainWindow;
        mainWindow = window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->checkVersion();
        window->setFocus();
        window->activateWindow();
    }

    void endWindow()
    {
        mainWindow = nullptr;
        delete window;
        window = nullptr;
    }

    struct Seen
    {
        bool shown = false;
        double share = 0;
        double tileShare = 0;
        bool toldWhileShown = true;
        bool closed = false;
    };

    // Once the notice and the four tiles are up: looks at the screen, then answers
    // with the click or the key.
    void answerNotice(Seen *seen, std::function<void(QWidget *okButton)> answer, const QString &shot)
    {
        whenTrue([this] { return notice() && notice()->isVisible() && tilesShown(); },
                 [this, seen, answer, shot] {
                     QPointer<MMessageBox> box = notice();
                     playFirstTile();
                     // The tiles are on the screen first (the notice covers a corner of each).
                     QWidget *tile = window->view()->shownTiles().first();
                     for (int t = 0; t < 200 && shownShare(tile) <= 0.6; ++t) {
                         playFirstTile();
                         QTest::qWait(50);
                     }
                     seen->tileShare = shownShare(tile);
                     QWidget *panel = box->findChild<QWidget *>("msg_window_");
                     for (int t = 0; t < 200 && (seen->share = shownShare(panel)) <= 0.9; ++t)
                         QTest::qWait(50);
                     seen->shown = true;
                     seen->toldWhileShown = told();
                     saveScreen(QGuiApplication::primaryScreen()->grabWindow(0), shot);
                     auto *ok = box->findChild<QPushButton *>("msg_ok_btn_");
                     answer(ok);
                     for (int t = 0; t < 200 && box && box->isVisible(); ++t)
                         QTest::qWait(50);
                     seen->closed = !box || !box->isVisible();
                     // Not answered: ended here, so the test reports instead of waiting.
                     if (box && box->isVisible())
                         ok->click();
                 },
                 3000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        setSignInProgramPath(qEnvironmentVariable("KVO_TEST_BIN_DIR") + "/KVOClientLogin");
        qputenv("KVO_LOGIN_TEST_MODE", "succeed");
        qputenv("KVO_LOGIN_ACCOUNT", standin.user().value("account").toString().toUtf8());
        qputenv("KVO_LOGIN_PASSWORD", standin.user().value("password").toString().toUtf8());
        registerMetaTypes();
        qRegisterMetaType<Room>("Room");
        loadDeviceProfiles(deviceProfileList());
        initShellParts();
        AppInfo::instance().setInt("settings", "update_days", 30);
        AppInfo::instance().setInt("settings", "page_mode", PageModeFour);
        picture = QPixmap(640, 360);
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QColor(90, 160, 230));

        // The first sign-in on this computer: nothing can keep the account.
        QVERIFY(signInAtStartup());
        QVERIFY(accountNotKept());
        QVERIFY(!told());
    }
    void cleanup() { endWindow(); }

    void noticeAboveTheTilesUntilClosed()
    {
        // The first start: the notice shows above the tiles; a click on its button closes it.
        Seen first;
        answerNotice(&first, [](QWidget *ok) {
            serverinput::moveTo(ok->mapToGlobal(ok->rect().center()));
            serverinput::click();
        }, QStringLiteral("keyring_notice_above_tiles"));
        startWindow();
        QTRY_VERIFY2_WITH_TIMEOUT(first.shown, "no notice", 60000);
        QVERIFY2(first.tileShare > 0.6, qPrintable(QStringLiteral("the tile is %1 on the screen").arg(first.tileShare)));
        QVERIFY2(first.share > 0.9, qPrintable(QStringLiteral("the notice is %1 on the screen").arg(first.share)));
        QVERIFY2(!first.toldWhileShown, "counted as told before the user closed it");
        QTRY_VERIFY2_WITH_TIMEOUT(first.closed, "the click did not close the notice", 20000);
        QTRY_VERIFY_WITH_TIMEOUT(told(), 10000);
        endWindow();

        // A user who has not closed it yet (told forgotten): Return closes it.
        AppInfo::instance().setBool(QStringLiteral("settings"), kTold, false);
        Seen second;
        answerNotice(&second, [](QWidget *) { serverinput::key(serverinput::kReturn); },
                     QStringLiteral("keyring_notice_return"));
        startWindow();
        QTRY_VERIFY2_WITH_TIMEOUT(second.shown, "no notice", 60000);
        QVERIFY(second.share > 0.9);
        QTRY_VERIFY2_WITH_TIMEOUT(second.closed, "Return did not close the notice", 20000);
        QTRY_VERIFY_WITH_TIMEOUT(told(), 10000);
        endWindow();

        // The next start says nothing: the tiles come and no notice with them.
        startWindow();
        QTRY_VERIFY_WITH_TIMEOUT(tilesShown(), 60000);
        QCoreApplication::processEvents();
        QVERIFY(!notice() || !notice()->isVisible());
    }
};

KVO_TEST_MAIN_WITH(PrivateDisplay display("1280x720x24"); QuietSessionBus bus, QApplication, TestKeyringNotice)
#include "tst_keyringnotice.moc"
