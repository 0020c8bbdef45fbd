// The sign-in program's dialog against the stand-in account service over HTTPS.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "LoginDialog.h"
#include "SecureStandin.h"

class TestLoginDialog : public QObject
{
    Q_OBJECT

    SecureStandin standin;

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

private slots:
    void initTestCase() { QVERIFY2(standin.start(), qPrintable(standin.error())); }
    void init() { standin.reset(); }

    void wrongThenRightPassword()
    {
        LoginDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy accepted(&dialog, &QDialog::accepted);

        click(dialog, "sign_in_btn_"); // nothing entered: no request
        QVERIFY(standin.requests("/standin/login").isEmpty());
        QVERIFY(!message(dialog).isEmpty());

        fill(dialog, standin.user().value("account").toString(), "not-the-password");
        click(dialog, "sign_in_btn_");
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(message(dialog).contains("wrong"));
        QVERIFY(dialog.findChild<QLineEdit *>("password_edit_")->text().isEmpty());
        QCOMPARE(standin.requests("/standin/login").last().value("status").toInt(), 401);

        fill(dialog, standin.user().value("account").toString(), standin.user().value("password").toString());
        click(dialog, "sign_in_btn_");
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(dialog.result().outcome, AccountCheckResult::SignedIn);
        QCOMPARE(dialog.result().userId, standin.user().value("userId").toString());
        QCOMPARE(dialog.result().passToken, standin.user().value("passToken").toString());
    }

    void serviceDownIsNotWrongPassword()
    {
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
        QCOMPARE(standin.requests("/standin/login").size(), 1);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(!dialog.isVisible());
    }

    void cancelRejects()
    {
        LoginDialog dialog;
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        click(dialog, "cancel_btn_");
        QCOMPARE(rejected.size(), 1);
    }
};

QTEST_MAIN(TestLoginDialog)
#include "tst_login_dialog.moc"
