// KVOClientLogin: asks for the account name and password, checks them with the
// account service and prints {"userId": ..., "passToken": ...} on standard output.
// Closing the dialog prints nothing, which the program reads as a cancelled sign-in.
// The account name of a sign-in (never the password) is kept for the next dialog: the
// program cannot always keep the account itself (a computer without a credential store).
//
// Without a person at the screen (tests) it follows the environment instead:
//   KVO_LOGIN_TEST_MODE=succeed   check KVO_LOGIN_ACCOUNT / KVO_LOGIN_PASSWORD with
//                                 the service and print the result (exit 1 and an
//                                 error object when the service refuses them)
//   KVO_LOGIN_TEST_MODE=cancel    print nothing
//   KVO_LOGIN_TEST_MODE=fail      print an error object without user id or token, exit 1
//   KVO_LOGIN_TEST_MODE=crash     abort
//   KVO_LOGIN_TEST_MODE=print     print KVO_LOGIN_OUTPUT exactly as it is
//   KVO_LOGIN_TRACE_FILE=path     append one line per run (the mode), so tests can
//                                 tell whether the program ran at all

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

#include "AccountCheck.h"
#include "LoginDialog.h"

namespace {

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int printResult(const AccountCheckResult &result)
{
    if (result.outcome != AccountCheckResult::SignedIn) {
        writeOut(QJsonDocument(QJsonObject{{"error", result.message}}).toJson(QJsonDocument::Compact) + '\n');
        return 1;
    }
    writeOut(QJsonDocument(QJsonObject{{"userId", result.userId}, {"passToken", result.passToken}})
                 .toJson(QJsonDocument::Compact)
             + '\n');
    return 0;
}

void trace(const QString &mode)
{
    const QString path = qEnvironmentVariable("KVO_LOGIN_TRACE_FILE");
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::Append))
        f.write(mode.toUtf8() + '\n');
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = qEnvironmentVariable("KVO_LOGIN_TEST_MODE");
    trace(mode.isEmpty() ? QStringLiteral("dialog") : mode);

    if (mode == QLatin1String("cancel"))
        return 0;
    if (mode == QLatin1String("crash"))
        std::abort();
    if (mode == QLatin1String("print")) {
        writeOut(qgetenv("KVO_LOGIN_OUTPUT"));
        return 0;
    }
    if (mode == QLatin1String("fail")) {
        writeOut("{\"error\":\"sign-in failed\"}\n");
        return 1;
    }

    if (mode == QLatin1String("succeed")) {
        QCoreApplication app(argc, argv); // no dialog, so no display needed
        const QString account = qEnvironmentVariable("KVO_LOGIN_ACCOUNT");
        const AccountCheckResult result = checkAccount(account, qEnvironmentVariable("KVO_LOGIN_PASSWORD"));
        if (result.outcome == AccountCheckResult::SignedIn)
            LoginDialog::rememberAccount(account);
        return printResult(result);
    }
    if (!mode.isEmpty()) {
        std::fprintf(stderr, "KVOClientLogin: unknown KVO_LOGIN_TEST_MODE %s\n", qPrintable(mode));
        return 2;
    }

    QApplication app(argc, argv);
    installLoginTranslator();

    LoginDialog dialog;
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    return printResult(dialog.result());
}
