// The sign-in program's dialog against the stand-in account service over HTTPS.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "LoginDialog.h"
#include "SecureStandin.h"

class TestLoginDialog : public QObject
{
    Q_OBJECT

    SecureStandin standin;

    // Renaming one of these widgets in the dialog makes findChild return null and the test crash
    // here.
    static void fill(LoginDialog &dialog, const QString &account, const QString &password)
    {
        dialog.findChild<QLineEdit *>("account_edit_")->setText(account);
        dialog.findChild<QLineEdit *>("password_edit_")->setText(password);
    }
    static void click(LoginDialog &dialog, const char *button)
    {
        QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
    }
    static QString message(LoginDialog &dialog) { return dialog.findChild<QLabel *>("message_label_")->text(); }
    // A shown message leaves the input boxes as high as they were (and whole).
    static void boxesKeepTheirHeight(LoginDialog &dialog, int height)
    {
        // A changed message only requests a new layout; the pending events must run before the
        // heights mean anything.
        QCoreApplication::processEvents();
        for (const char *name : {"account_edit_", "password_edit_"}) {
            auto *box = dialog.findChild<QLineEdit *>(name);
            QCOMPARE(box->height(), height);
            // Equal heights alone would also pass if the boxes had been squeezed from the start,
            // so each must have room for its size hint too.
            QVERIFY(box->height() >= box->sizeHint().height());
        }
    }

private slots:
    void initTestCase() { QVERIFY2(standin.start(), qPrintable(standin.error())); }
    void init() { standin.reset(); }

    void wrongThenRightPassword()
    {
        LoginDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy accepted(&dialog, &QDialog::accepted);

        // Measured once the window is exposed and laid out, and before a message has been shown.
        const int boxHeight = dialog.findChild<QLineEdit *>("account_edit_")->height();
        click(dialog, "sign_in_btn_"); // nothing entered: no request
        QVERIFY(standin.requests("/standin/login").isEmpty());
        QVERIFY(!message(dialog).isEmpty());
        boxesKeepTheirHeight(dialog, boxHeight);

        fill(dialog, standin.user().value("account").toString(), "not-the-password");
        click(dialog, "sign_in_btn_");
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(message(dialog).contains("wrong"));
        boxesKeepTheirHeight(dialog, boxHeight);
        QVERIFY(dialog.findChild<QLineEdit *>("password_edit_")->text().isEmpty());
        // The log is oldest first, so the last entry is the attempt just made; the 401 shows that
        // the service refused it, not the dialog.
        QCOMPARE(standin.requests("/standin/login").last().value("status").toInt(), 401);

        // The failed attempt emptied the password box, so both boxes are filled again.
        fill(dialog, standin.user().value("account").toString(), standin.user().value("password").toString());
        click(dialog, "sign_in_btn_");
        // The spy has counted since the dialog was shown, so 1 also means that the two earlier
        // clicks accepted nothing.
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(dialog.result().outcome, AccountCheckResult::SignedIn);
        QCOMPARE(dialog.result().userId, standin.user().value("userId").toString());
        QCOMPARE(dialog.result().passToken, standin.user().value("passToken").toString());

        // The next dialog opens with the account name, never the password.
        QCOMPARE(LoginDialog::rememberedAccount(), standin.user().value("account").toString());
        LoginDialog next;
        QCOMPARE(next.findChild<QLineEdit *>("account_edit_")->text(), standin.user().value("account").toString());
        QVERIFY(next.findChild<QLineEdit *>("password_edit_")->text().isEmpty());
        QFile settings(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                       + "/tessaro/KVOClientLogin.ini");
        // The file must open, or an empty read would pass the password check below without proving
        // anything.
        QVERIFY2(settings.open(QIODevice::ReadOnly), qPrintable(settings.fileName()));
        QVERIFY(!settings.readAll().contains(standin.user().value("password").toString().toUtf8()));
    }

    void serviceDownIsNotWrongPassword()
    {
        // The credentials below are the right ones, so the 500 is the only reason for the sign-in
        // to fail.
        standin.addFault({{"host", "account"}, {"path", "/standin/login"}, {"status", 500}});
        LoginDialog dialog;
        fill(dialog, standin.user().value("account").toString(), standin.user().value("password").toString());
        click(dialog, "sign_in_btn_");
        QCOMPARE(dialog.result().outcome, AccountCheckResult::Unreachable);
        QVERIFY(message(dialog).contains("cannot be reached"));
    }

    // Cancel pressed while the check runs stays a cancel, even when the check succeeds.
    void cancelDuringCheck()
    {
        // The cancel comes about 100 ms into a check whose reply is held for 2000 ms, which leaves
        // a wide margin on a slow machine.
        standin.addFault({{"host", "account"}, {"path", "/standin/login"}, {"delay_ms", 2000}});
        LoginDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        fill(dialog, standin.user().value("account").toString(), standin.user().value("password").toString());
        // Fires inside the check's own event loop: the reply is held back by the delay.
        QTimer::singleShot(100, &dialog, [&dialog] { click(dialog, "cancel_btn_"); });
        click(dialog, "sign_in_btn_");
        // One logged request shows that the check had really begun; without it, this would be no
        // more than cancelRejects().
        QCOMPARE(standin.requests("/standin/login").size(), 1);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(!dialog.isVisible());
    }

    void cancelRejects()
    {
        // The dialog is never shown: the button takes the simulated click all the same, and no
        // request is involved.
        LoginDialog dialog;
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        click(dialog, "cancel_btn_");
        QCOMPARE(rejected.size(), 1);
    }

    // Under zh_CN the dialog and its messages are Chinese; a message of several lines
    // leaves the boxes whole. (Last: the translator stays installed.)
    void chineseUnderAChineseLocale()
    {
        // tr() looks up its text when it is called, so the locale and the translator must be in
        // place before the dialog is built.
        QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
        installLoginTranslator();
        // Drops the name that wrongThenRightPassword() left remembered, so the account box opens
        // empty for the first click.
        LoginDialog::rememberAccount(QString());
        LoginDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("登录 KVO Camera"));
        QCOMPARE(dialog.findChild<QPushButton *>("sign_in_btn_")->text(), QStringLiteral("登录"));
        QCOMPARE(dialog.findChild<QPushButton *>("cancel_btn_")->text(), QStringLiteral("取消"));
        // Measured anew, because the height belongs to this dialog and must be taken before its
        // first message.
        const int boxHeight = dialog.findChild<QLineEdit *>("account_edit_")->height();
        click(dialog, "sign_in_btn_");
        QCOMPARE(message(dialog), QStringLiteral("请输入账号和密码。"));
        boxesKeepTheirHeight(dialog, boxHeight);
        fill(dialog, standin.user().value("account").toString(), "not-the-password");
        click(dialog, "sign_in_btn_");
        QCOMPARE(message(dialog), QStringLiteral("账号或密码错误。"));
        boxesKeepTheirHeight(dialog, boxHeight);
        // Gives the window time to paint the message before the picture is taken.
        QTest::qWait(50);
        const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR");
        // The picture is an extra: without KVO_SCREENS_DIR the test ends here with its checks
        // done.
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            // The window frame plus 10 pixels on each side: a 400x300 frame at (100, 100) is
            // grabbed as 420x320 from (90, 90).
            const QRect r = dialog.frameGeometry().adjusted(-10, -10, 10, 10);
            QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                .save(dir + "/signin_zh_message.png");
        }
    }
};

// Widgets need a full QApplication, which the guiless main does not create.
QTEST_MAIN(TestLoginDialog)
#include "tst_login_dialog.moc"
