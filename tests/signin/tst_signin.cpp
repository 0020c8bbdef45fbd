// Sign-in against the stand-in account service over HTTPS, with the real sign-in
// program as a child process and the real credential store (run inside a Secret
// Service session).

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSslError>
#include <QtTest>

#include "../core/LocalHttpServer.h"
#include "../core/LogCapture.h"
#include "../widgets/modal_driver.h"
#include "core/AccountStore.h"
#include "core/AppInfo.h"
#include "cloud/SignIn.h"
#include "SecureStandin.h"
#include "core/Startup.h"
#include "core/Utility.h"

namespace {

const QByteArray kPassToken = "V1:pt-demo-5b8c1e2f9a7d4c3b";
const QByteArray kServiceToken = "st-demo-0a9f8e7d6c5b4a39";
const QByteArray kSsecurity = "7ILSB9DOVX4ZXWasB4OoEg==";

// A reference to the one shared instance: what a test writes here is still there for the next
// test, which is why init() writes its starting value again.
AppInfo &settings()
{
    return AppInfo::instance();
}

// Read together with accountSaved(): a refused pass token turns this flag off and removes the
// stored account, while an outage changes neither.
bool remembered()
{
    return settings().getBool("settings", "remember", true);
}

// Asks the credential store itself, not the session. A missing entry and an empty object both
// count as no account.
bool accountSaved()
{
    return !keychainReadJson("account").isEmpty();
}

// Empties the session values in memory but leaves the stored account and the settings alone. That
// lets a test imitate a new start: after this call, a user id in the session can only come from
// the store or from a new sign-in.
void clearSession()
{
    setUserId(QString());
    setPassToken(QString());
    setServiceToken(QString());
    setSsecurity(QString());
    setUserName(QString());
    setUserIcon(QByteArray());
}

// No secret of the seeded account may reach the log.
void verifyLogHoldsNoSecret()
{
    // A failing QVERIFY2 leaves only this helper, not its caller, so cleanup() still goes on to
    // run its event loop.
    for (const QString &line : LogCapture::all()) {
        QVERIFY2(!line.contains(QString::fromLatin1(kPassToken)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(kServiceToken)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(kSsecurity)), qPrintable(line));
    }
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

    SecureStandin standin;
    // The picture expected after a complete sign-in. Comparing bytes with it tells a fetched icon
    // from the default one, which also counts as success.
    QByteArray fixtureIcon;

    void useSignInProgram(const QByteArray &mode, const QByteArray &output = QByteArray())
    {
        qputenv("KVO_LOGIN_TEST_MODE", mode);
        qputenv("KVO_LOGIN_OUTPUT", output);
        qputenv("KVO_LOGIN_ACCOUNT", standin.user().value("account").toString().toUtf8());
        qputenv("KVO_LOGIN_PASSWORD", standin.user().value("password").toString().toUtf8());
    }

    // Changes how the account service behaves in general, such as its reply shape or code, whereas
    // addFault() aims at one path. The reset in init() ends both before the next row.
    void setAccountService(const QJsonObject &behaviour) { standin.setMember("accountService", behaviour); }

private slots:
    void initTestCase()
    {
        // When a check fails here, Qt Test skips the test functions, so none of them has to check
        // again that the service is running.
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        setSignInProgramPath(qEnvironmentVariable("KVO_TEST_BIN_DIR") + "/KVOClientLogin");
        fixtureIcon = readFileBytes(QStringLiteral(KVO_STANDIN_FIXTURE_DIR "/user-icon.png"));
        // An empty picture would make the later icon comparisons pass for a session that has no
        // icon at all.
        QVERIFY(!fixtureIcon.isEmpty());
        LogCapture::install();
    }

    // Runs before each data row, not once per test function, so each row starts signed out with
    // nothing stored.
    void init()
    {
        standin.reset();
        // The credential store outlives the process, so this also removes an account left by an
        // earlier, interrupted run.
        keychainDelete("account");
        // A refused token turns this off, and with it off a saved account is ignored. Left that
        // way, a later test of the saved account would fail for the wrong reason.
        settings().setBool("settings", "remember", true);
        clearSession();
        // Undoes the 2000 ms limit of silentServiceTimesOut().
        setAccountRequestTimeoutMs(0);
        // Several tests expect a message exactly once, which holds only if the log starts empty
        // for each row.
        LogCapture::clear();
        // The launcher set in startupStep() writes to a list local to that test. Kept beyond it,
        // the launcher would refer to a destroyed object.
        setRestartLauncher(nullptr);
    }

    // Qt Test calls this after each row, failed ones included. The log is therefore searched for
    // secrets whatever the row was about, and before the next init() clears it.
    void cleanup()
    {
        verifyLogHoldsNoSecret();
        // A restart asks the application to quit, which makes every later nested event
        // loop return at once until the main loop has run; let it run once.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // The zero timer fires inside this loop and ends it.
        QCoreApplication::exec();
    }

    // What the sign-in program prints decides between signed in, cancelled and failed.
    void signInProgramOutput_data()
    {
        // Selects what the child does. The "print" rows make it write the "output" column; the
        // other modes leave that column empty.
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("signedIn");
        // 1 stands for a cancel. Success and failure both leave 0, so the reason has to be read
        // together with the returned bool.
        QTest::addColumn<int>("reason");
        // Text that must occur in the log; empty means that the row doesn't check for a message.
        QTest::addColumn<QString>("logged");

        const QByteArray good = "{\"userId\":\"1702080001\",\"passToken\":\"" + kPassToken + "\"}";
        QTest::newRow("real program signs in") << QByteArray("succeed") << QByteArray() << true << 0 << QString();
        // The object has to be found between other text: "signed in: " stands before it and a line
        // "bye" after it.
        QTest::newRow("text around the object") << QByteArray("print") << "signed in: " + good + "\nbye\n" << true
                                                << 0 << QString();
        // No output at all is a cancel rather than an error, so it gives reason 1 and its own tag.
        QTest::newRow("empty: cancelled") << QByteArray("print") << QByteArray() << false << 1
                                          << "{6BE78398-D372-4AA9-8333-85CCCF36D867}";
        QTest::newRow("program cancels") << QByteArray("cancel") << QByteArray() << false << 1
                                         << "{6BE78398-D372-4AA9-8333-85CCCF36D867}";
        // Exactly CR LF still counts as a cancel, but " \r\n" and a lone "\n" in the next two rows
        // are broken output with reason 0. Trimming white space before this decision would turn
        // those two rows into cancels.
        QTest::newRow("CR LF: cancelled") << QByteArray("print") << QByteArray("\r\n") << false << 1
                                          << "{6BE78398-D372-4AA9-8333-85CCCF36D867}";
        QTest::newRow("space CR LF") << QByteArray("print") << QByteArray(" \r\n") << false << 0
                                     << "{45427AC7-E537-4B39-B1D1-D129DC2FD539}";
        QTest::newRow("lone LF") << QByteArray("print") << QByteArray("\n") << false << 0
                                 << "{45427AC7-E537-4B39-B1D1-D129DC2FD539}";
        // Both braces are there but in the wrong order, so the span from the opening to the
        // closing one would have a negative length. It has to be reported like output without any
        // object.
        QTest::newRow("}{") << QByteArray("print") << QByteArray("}{") << false << 0
                            << "{45427AC7-E537-4B39-B1D1-D129DC2FD539}";
        // The token lacks its quotes, so the braces are found but the text between them isn't
        // JSON. This stage has its own tag, apart from the one for output with no object.
        QTest::newRow("broken object") << QByteArray("print") << "{\"userId\": " + kPassToken + "}" << false << 0
                                       << "{45427AC7-E537-4B39-B1D1-D129DC2FD540}";
        // Valid JSON that lacks one of the two values: the third stage at which the output can be
        // rejected.
        QTest::newRow("no passToken") << QByteArray("print") << QByteArray("{\"userId\":\"1702080001\"}") << false
                                      << 0 << "{45427AC7-E537-4B39-B1D1-D129DC2FD541}";
        // The user id has to be JSON text. A number isn't converted, even though its digits are
        // those of the right account.
        QTest::newRow("numeric userId") << QByteArray("print")
                                        << "{\"userId\":1702080001,\"passToken\":\"" + kPassToken + "\"}" << false
                                        << 0 << "no user id or pass token";
        // Shares its tag with the missing-token row: a program that reports failure has still
        // ended normally, unlike the crash in the next row.
        QTest::newRow("program fails") << QByteArray("fail") << QByteArray() << false << 0
                                       << "{45427AC7-E537-4B39-B1D1-D129DC2FD541}";
        QTest::newRow("program crashes") << QByteArray("crash") << QByteArray() << false << 0
                                         << "did not end normally";
    }
    // Runs one sign-in with the child's scripted output and checks that success and failure are
    // complete: either the session, the store and the follow-up request are all there, or nothing
    // is saved and no follow-up was sent.
    void signInProgramOutput()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, output);
        QFETCH(bool, signedIn);
        QFETCH(int, reason);
        QFETCH(QString, logged);
        useSignInProgram(mode, output);

        int why = 0;
        QCOMPARE(loginWithHelperProcess(why), signedIn);
        QCOMPARE(why, reason);
        if (!logged.isEmpty())
            QVERIFY2(LogCapture::count(logged) >= 1, qPrintable(LogCapture::all().join('\n')));
        // init() emptied the store, so an account found here was saved by this sign-in. Saving
        // must go with success and with nothing else.
        QCOMPARE(accountSaved(), signedIn);
        QVERIFY(remembered()); // neither a cancel nor a broken output forgets anything
        if (signedIn) {
            QCOMPARE(userId(), QString("1702080001"));
            QCOMPARE(serviceToken().toLatin1(), kServiceToken);
            QCOMPARE(ssecurity().toLatin1(), kSsecurity);
            QCOMPARE(userName(), QString("Demo Owner"));
            QCOMPARE(userIcon(), fixtureIcon);
            // A sign-in makes the follow-up request once. A second one would mean that a step was
            // repeated.
            QCOMPARE(standin.requests("/pass/sts").size(), 1);
            QCOMPARE(standin.requests("/pass/sts").first().value("status").toInt(), 200);
        } else {
            // The failing rows end at the program's output, before the account service is asked
            // for a session.
            QVERIFY(standin.requests("/pass/sts").isEmpty());
        }
    }

    // A program that can't be started is treated like one that crashed: failure with reason 0, not
    // a cancel, and the same log message.
    void absentSignInProgramFails()
    {
        setSignInProgramPath(QDir::temp().filePath("no-such-program"));
        int why = 0;
        QVERIFY(!loginWithHelperProcess(why));
        QCOMPARE(why, 0);
        QVERIFY(LogCapture::count("did not end normally") >= 1);
        // init() doesn't set the program path, so it is put back here for the tests that follow.
        setSignInProgramPath(qEnvironmentVariable("KVO_TEST_BIN_DIR") + "/KVOClientLogin");
    }

    // A saved account signs in without the sign-in program; "remember" off ignores it.
    void savedAccountAndRemember()
    {
        useSignInProgram("succeed");
        int why = 0;
        QVERIFY(loginWithHelperProcess(why));
        QVERIFY(accountSaved());

        useSignInProgram("crash"); // would fail the sign-in if it ran
        // With the session emptied, the user id checked below can only have come from the stored
        // account.
        clearSession();
        QVERIFY(loginWithHelperProcess(why));
        QCOMPARE(userId(), QString("1702080001"));
        // The single login request belongs to the first sign-in, made by the child. The second
        // sign-in added none because it used the stored pass token.
        QCOMPARE(standin.requests("/standin/login").size(), 1);

        // The account is still stored and the program is still set to crash. The failure and its
        // log message therefore show that the store was passed over and the program started.
        settings().setBool("settings", "remember", false);
        QVERIFY(!loginWithHelperProcess(why));
        QVERIFY(LogCapture::count("did not end normally") >= 1);
    }

    // Only a refused pass token forgets the saved account; an outage keeps it.
    void refusedTokenForgetsOutageKeeps_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("token");
        // Whether the stored account and the "remember" setting are given up. Both change together
        // or not at all.
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("refused pass token") << QJsonObject() << QByteArray("V1:expired") << true;
        QTest::newRow("service error") << QJsonObject{{"host", "account"}, {"path", "/pass/serviceLogin"}, {"status", 500}}
                                       << kPassToken << false;
        QTest::newRow("connection dropped") << QJsonObject{{"host", "account"}, {"path", "/pass/serviceLogin"}, {"body", "drop"}}
                                            << kPassToken << false;
        // The token has already been accepted when this step fails, so the failure says nothing
        // against the token and the account stays.
        QTest::newRow("user card fails") << QJsonObject{{"host", "account"}, {"path", "/pass/usersCard"}, {"status", 500}}
                                         << kPassToken << false;
        // 401 here and 403 in the next row count as a refusal, at either of the two steps that
        // check the credentials, while 500 counts as an outage.
        QTest::newRow("status 401") << QJsonObject{{"host", "account"}, {"path", "/pass/serviceLogin"}, {"status", 401}}
                                    << kPassToken << true;
        QTest::newRow("follow-up 403") << QJsonObject{{"host", "account"}, {"path", "/pass/sts"}, {"status", 403}}
                                       << kPassToken << true;
        // A server error is an outage whatever code its body carries.
        QTest::newRow("service error with a code")
            << QJsonObject{{"host", "account"}, {"path", "/pass/serviceLogin"}, {"status", 500}, {"body", "plain"},
                           {"text", "&&&START&&&{\"code\":70016,\"desc\":\"busy\",\"location\":\"\"}"}}
            << kPassToken << false;
    }
    // The sign-in fails in each row with the same reason 0, so only the store and the setting show
    // whether the failure was taken as a refusal or as an outage.
    void refusedTokenForgetsOutageKeeps()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, token);
        QFETCH(bool, forgotten);
        setUserId("1702080001");
        setPassToken(QString::fromLatin1(token));
        // Stores what the two setters above put into the session, so it has to come after them.
        QVERIFY(saveAccount());
        if (!fault.isEmpty())
            standin.addFault(fault);
        // Should the sign-in turn to the program after the saved token failed, the crash keeps it
        // from succeeding and saving a new account.
        useSignInProgram("crash");

        int why = 0;
        QVERIFY(!loginWithHelperProcess(why));
        QCOMPARE(why, 0);
        QCOMPARE(accountSaved(), !forgotten);
        QCOMPARE(remembered(), !forgotten);
    }

    // The account service's replies, one fault at a time.
    void accountServiceReplies_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("signedIn");
        // Marks the replies that count against the pass token. A reply that is merely malformed or
        // incomplete is a failure without being a refusal.
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("defaultIcon");

        QTest::newRow("card as list") << QJsonObject() << QJsonObject() << true << false << QString() << false;
        // The array form is accepted too, but only by way of a retry that leaves a message in the
        // log.
        QTest::newRow("card as array") << QJsonObject{{"cardShape", "array"}} << QJsonObject() << true << false
                                       << "request user retry" << false;
        // The icon is the one part that may fail without failing the sign-in; the default picture
        // takes its place.
        QTest::newRow("icon fails: default icon") << QJsonObject{{"iconMissing", true}} << QJsonObject() << true
                                                  << false << "{3D98E014-6C25-451F-8627-C0296FB2053F}" << true;
        // The icon address comes from the service's reply. A file: address must not be read from
        // the local disk, so it ends like a failed download, with the same tag and the default
        // picture.
        QTest::newRow("icon from a local file: default icon")
            << QJsonObject()
            << QJsonObject{{"host", "account"}, {"path", "/pass/usersCard"}, {"body", "plain"},
                           {"text", "{\"code\":0,\"data\":{\"list\":[{\"pavletNick\":\"Demo Owner\",\"pavletIcon\":\"file:///etc/passwd\"}]}}"}}
            << true << false << "{3D98E014-6C25-451F-8627-C0296FB2053F}" << true;
        QTest::newRow("no pragma header") << QJsonObject{{"omitPragma", true}} << QJsonObject() << false << false
                                          << "{17728B8A-F25C-47B3-80BF-8C5A4F251F8B}" << false;
        QTest::newRow("no marker") << QJsonObject{{"omitMarker", true}} << QJsonObject() << false << false
                                   << "{182B90F4-C461-47BA-9CB5-B65A94326672}" << false;
        // A well-formed reply with a code other than 0 is the service's own answer about the
        // token, hence a refusal. The rows around it lack a part of the reply and don't count as
        // one.
        QTest::newRow("code not 0") << QJsonObject{{"code", 70001}} << QJsonObject() << false << true
                                    << "{6B345023-8FFF-4E72-B154-C6CD88A3C9B0}" << false;
        // The header is read before the body: a reply without either names the header.
        QTest::newRow("no pragma, no marker") << QJsonObject{{"omitPragma", true}, {"omitMarker", true}} << QJsonObject()
                                              << false << false << "{17728B8A-F25C-47B3-80BF-8C5A4F251F8B}" << false;
        QTest::newRow("no cookie") << QJsonObject{{"omitCookie", true}} << QJsonObject() << false << false
                                   << "{D9BF00FA-C0AE-45EA-A936-5A50A0C2607F}" << false;
        QTest::newRow("user card fails") << QJsonObject()
                                         << QJsonObject{{"host", "account"}, {"path", "/pass/usersCard"}, {"status", 500}}
                                         << false << false << "{39BB3898-1990-45AF-B0F2-878D52C11E78}" << false;
        // The request succeeds with code 0 but lists no user. That fails the sign-in as well,
        // under a tag different from that of a failed request.
        QTest::newRow("user card empty") << QJsonObject()
                                         << QJsonObject{{"host", "account"}, {"path", "/pass/usersCard"},
                                                        {"body", "plain"}, {"text", "{\"code\":0,\"data\":{\"list\":[]}}"}}
                                         << false << false << "{E96150D2-CDC7-492D-AA67-DFE35C52636B}" << false;
        QTest::newRow("body without desc") << QJsonObject{{"omitDesc", true}} << QJsonObject() << false << false
                                           << "{EFC04F46-2E7F-4185-A1CD-6AE8CFA27539}" << false;
    }
    // Calls autoLogin() directly with values put into the session, so neither the child program
    // nor the credential store takes part.
    void accountServiceReplies()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, signedIn);
        QFETCH(bool, refused);
        QFETCH(QString, logged);
        QFETCH(bool, defaultIcon);
        setAccountService(behaviour);
        if (!fault.isEmpty())
            standin.addFault(fault);
        setUserId("1702080001");
        setPassToken(QString::fromLatin1(kPassToken));

        // Starts as the opposite of what is expected, so autoLogin() has to write the flag in both
        // cases. For "code not 0" it starts false and must become true; for "card as list" it
        // starts true and must become false.
        bool wasRefused = !refused;
        QCOMPARE(autoLogin(&wasRefused), signedIn);
        QCOMPARE(wasRefused, refused);
        if (!logged.isEmpty())
            QVERIFY2(LogCapture::count(logged) >= 1, qPrintable(LogCapture::all().join('\n')));
        if (signedIn) {
            QCOMPARE(userName(), QString("Demo Owner"));
            QCOMPARE(userIcon(), defaultIcon ? readFileBytes(":/res/imgs/default_user_icon.png") : fixtureIcon);
            // If the resource or the fixture were empty, the comparison above would pass with no
            // icon, so this is checked separately.
            QVERIFY(!userIcon().isEmpty());
        }
        // Finding the header's tag isn't enough here: the marker's tag must be absent, or the body
        // was examined as well.
        if (QTest::currentDataTag() == QByteArray("no pragma, no marker"))
            QCOMPARE(LogCapture::count("{182B90F4-C461-47BA-9CB5-B65A94326672}"), 0);
        // A failing user card still leaves the session values of the steps before it.
        if (QTest::currentDataTag() == QByteArray("user card fails"))
            QCOMPARE(serviceToken().toLatin1(), kServiceToken);
    }

    // The pass token follows the follow-up address only back to the account service
    // over its own scheme.
    void followUpStaysWithAccountService_data()
    {
        // ACCOUNT and ELSEWHERE are placeholders that the test replaces with real port numbers
        // once both servers run.
        QTest::addColumn<QString>("origin");
        // "localhost" normally leads to the same machine and the port is the same, yet it must be
        // refused: the host is compared as written, not by the address behind it.
        QTest::newRow("other host") << "https://localhost:ACCOUNT";
        QTest::newRow("plain http") << "http://127.0.0.1:ACCOUNT";
        QTest::newRow("other port") << "https://127.0.0.1:ELSEWHERE";
    }
    void followUpStaysWithAccountService()
    {
        QFETCH(QString, origin);
        LocalHttpServer elsewhere;
        int hits = 0;
        // Answers any GET and counts it, so even a request to an unexpected path would show.
        elsewhere.server().Get(".*", [&hits](const httplib::Request &, httplib::Response &res) {
            ++hits;
            res.set_content("ok", "text/plain");
        });
        QVERIFY(elsewhere.start() > 0);
        origin.replace("ACCOUNT", QString::number(standin.port(standin::Host::Account)));
        origin.replace("ELSEWHERE", QString::number(elsewhere.port()));
        setAccountService({{"locationOrigin", origin}});
        setUserId("1702080001");
        setPassToken(QString::fromLatin1(kPassToken));
        QVERIFY(!autoLogin());
        QVERIFY(LogCapture::count("leads away from the account service") == 1);
        // The "other host" and "plain http" rows point at the account service's own port, so a
        // followed address would show up in its request log. The hit counter below covers the
        // "other port" row.
        QVERIFY(standin.requests("/pass/sts").isEmpty());
        QCOMPARE(hits, 0);
    }

    // Each account-service request gives up after its time limit; a silent service is
    // an outage, not a refusal.
    void silentServiceTimesOut_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("logged");
        QTest::newRow("service login") << "/pass/serviceLogin" << false << "did not answer within 2000 ms";
        QTest::newRow("follow-up") << "/pass/sts" << false << "did not answer within 2000 ms";
        // A silent user card is reported with the same tag as one that answers with an error.
        QTest::newRow("user card") << "/pass/usersCard" << false << "{39BB3898-1990-45AF-B0F2-878D52C11E78}";
        // As with a failed download, a silent icon costs only the picture, so the sign-in still
        // succeeds.
        QTest::newRow("icon: default icon") << "/pass/icon/user-icon.png" << true
                                            << "{3D98E014-6C25-451F-8627-C0296FB2053F}";
    }
    void silentServiceTimesOut()
    {
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(QString, logged);
        // Ample for the requests before the silent one, even under sanitizers.
        setAccountRequestTimeoutMs(2000);
        // The reply comes after 6000 ms, three times the limit of 2000 ms, so the client must have
        // given up long before it could arrive.
        standin.addFault({{"host", "account"}, {"path", path}, {"delay_ms", 6000}});
        setUserId("1702080001");
        setPassToken(QString::fromLatin1(kPassToken));
        // Starts true so that autoLogin() has to write false; a timeout left as a refusal would
        // cost the user the saved account.
        bool refused = true;
        QCOMPARE(autoLogin(&refused), signedIn);
        QVERIFY(!refused);
        // Exactly one message, so the request that timed out was not tried a second time.
        QVERIFY2(LogCapture::count(logged) == 1, qPrintable(LogCapture::all().join('\n')));
        if (signedIn)
            QCOMPARE(userIcon(), readFileBytes(":/res/imgs/default_user_icon.png"));
    }

    // Values reach the URL and the Cookie header encoded; header-breaking ones never leave.
    void userIdEncodedAndHeaderValuesChecked()
    {
        // Each odd character would break something if sent raw: "&" and "=" would split a URL
        // query, ";" would end a cookie pair, and a space isn't allowed in a URL.
        const QString oddId = QStringLiteral("17 02&x=1;y");
        standin.cloud().account().update([&](QJsonObject &doc) {
            QJsonObject user = doc.value("user").toObject();
            user.insert("userId", oddId);
            doc.insert("user", user);
        });
        setUserId(oddId);
        setPassToken(QString::fromLatin1(kPassToken));
        QVERIFY2(autoLogin(), qPrintable(LogCapture::all().join('\n')));

        QByteArray header;
        QVERIFY(passCookieHeader(oddId, "V1:a/b+c=", header));
        // In the id, the space becomes %20, "&" %26, "=" %3D and ";" %3B. The token is passed on
        // as it is, including its "/", "+" and "=".
        QCOMPARE(header, QByteArray("userId=17%2002%26x%3D1%3By;passToken=V1:a/b+c="));
        // An empty id, an empty token and a token with a character beyond Latin-1, here the euro
        // sign, each make the function return false.
        QVERIFY(!passCookieHeader(QString(), "t", header));
        QVERIFY(!passCookieHeader("1", QString(), header));
        QVERIFY(!passCookieHeader("1", QString::fromUtf8("t\u20ac"), header));

        // The successful sign-in above has already asked for /pass/serviceLogin, so the log has to
        // be emptied before the test can show that no further request was sent.
        standin.cloud().requestLog().clear();
        // CR LF would start a new header line and ";" would add a second userId cookie. The line
        // break at the end of the last one must not be trimmed away and accepted.
        for (const QString &bad : {QStringLiteral("tok\r\nX-Evil: 1"), QStringLiteral("tok;userId=0"),
                                   QStringLiteral("tok\n")}) {
            setPassToken(bad);
            QVERIFY(!autoLogin());
        }
        QVERIFY(standin.requests("/pass/serviceLogin").isEmpty());
    }

    // The certificate handler of the account-service requests ignores nothing.
    void untrustedCertificateIsRefused()
    {
        // Holds a freshly made certificate that the client has no reason to accept. The directory
        // is removed with this object, so it has to outlive the server that uses its files.
        QTemporaryDir other;
        QProcess make;
        make.start(qEnvironmentVariable("KVO_SOURCE_DIR") + "/platform/cloud/make-cert.sh", {other.path()});
        QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
        LocalHttpServer server(qPrintable(other.filePath("cert.pem")), qPrintable(other.filePath("key.pem")));
        server.server().Get(".*", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("secret", "text/plain");
        });
        QVERIFY(server.isValid() && server.start() > 0);

        GlobalEventHandlers handlers;
        QNetworkAccessManager manager;
        // Connected before the request is made, so the handler is in place when the handshake
        // reports its errors.
        QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &handlers, refuseReplySslErrors);
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server.url("/x", "https"))));
        // The reply works asynchronously, so a spy attached after get() still sees the end: the
        // signal is delivered only once the event loop runs.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        // Qt reports this error when a handler leaves the certificate errors in force. Had the
        // handler ignored them, the request would have succeeded and "secret" would be readable
        // below.
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(reply->readAll().isEmpty());
        QVERIFY(LogCapture::count("certificate of 127.0.0.1 refused") >= 1);
        delete reply;
    }

    // The "extension-pragma" header of the service login.
    void extensionPragma_data()
    {
        // Kept apart from the header's value, so a header that is absent can be reported
        // differently from one whose content is unusable.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("nonce"); // or the logged tag on failure
        // 1712345678901 is far beyond the 32-bit limit of 2147483647, so the nonce has to go
        // through a 64-bit type.
        QTest::newRow("thirteen digits") << true << QByteArray("{\"ssecurity\":\"c2VjcmV0\",\"nonce\":1712345678901}")
                                         << true << "1712345678901";
        // A nonce given as text isn't an error: it is read as 0 and the parse succeeds. Only a
        // missing nonce or one out of range fails.
        QTest::newRow("nonce as text") << true << QByteArray("{\"ssecurity\":\"c2VjcmV0\",\"nonce\":\"17\"}") << true
                                       << "0";
        QTest::newRow("absent") << false << QByteArray() << false << "{17728B8A-F25C-47B3-80BF-8C5A4F251F8B}";
        QTest::newRow("not JSON") << true << QByteArray("ssecurity=x") << false << "{6FE560BF-4710-40E9-AF7B-5223B732334D}";
        // An object without members ends at the same stage as text that isn't JSON, hence the same
        // tag.
        QTest::newRow("empty object") << true << QByteArray("{}") << false << "{6FE560BF-4710-40E9-AF7B-5223B732334D}";
        QTest::newRow("no nonce") << true << QByteArray("{\"ssecurity\":\"c2VjcmV0\"}") << false
                                  << "{14F9315C-0F17-4AB0-8957-26E4C2AA840D}";
        // -2^63 is the lowest value of a signed 64-bit integer and has to be accepted, so the
        // lower bound is inclusive.
        QTest::newRow("smallest 64-bit nonce") << true
                                               << QByteArray("{\"ssecurity\":\"c2VjcmV0\",\"nonce\":-9223372036854775808}")
                                               << true << "-9223372036854775808";
        // One more than the largest signed 64-bit value, 9223372036854775807. 2^63 can be held
        // exactly in a double, so the upper bound has to exclude it.
        QTest::newRow("nonce 2^63") << true << QByteArray("{\"ssecurity\":\"c2VjcmV0\",\"nonce\":9223372036854775808}")
                                    << false << "nonce out of range";
        // Converting a double of this size to an integer is undefined in C++, so the range has to
        // be checked before the conversion.
        QTest::newRow("nonce 1e300") << true << QByteArray("{\"ssecurity\":\"c2VjcmV0\",\"nonce\":1e300}") << false
                                     << "nonce out of range";
        QTest::newRow("nonce -1e19") << true << QByteArray("{\"ssecurity\":\"c2VjcmV0\",\"nonce\":-1e19}") << false
                                     << "nonce out of range";
        QTest::newRow("empty ssecurity") << true << QByteArray("{\"ssecurity\":\"\",\"nonce\":1}") << false
                                         << "{365BF063-71AB-42FC-8671-5AC9A75B35FF}";
    }
    void extensionPragma()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        QFETCH(QString, nonce);
        QString secret, gotNonce;
        QCOMPARE(parseExtensionPragma(present, header, secret, gotNonce), ok);
        if (ok) {
            QCOMPARE(secret, QString("c2VjcmV0"));
            QCOMPARE(gotNonce, nonce);
        } else {
            // On failure the "nonce" column holds the expected tag. It must occur once, so a
            // single stage reported the failure.
            QCOMPARE(LogCapture::count(nonce), 1);
        }
    }

    void redactedForLog()
    {
        const QString text = "{\"passToken\":\"abc\",\"userId\":\"17\",\"nonce\":1234567890123,"
                             "\"location\":\"https://a/sts?nonce=99&clientSign=zz\"}";
        const QString shown = redactForLog(text);
        QVERIFY(!shown.contains("abc"));
        QVERIFY(!shown.contains("1234567890123"));
        QVERIFY(!shown.contains("=99"));
        QVERIFY(!shown.contains("zz"));
        // The key itself has to stay, so the log still shows which fields the reply had.
        QVERIFY(shown.contains("\"userId\":"));
        // Here no JSON key announces the secret; the token has to be recognised by its own form in
        // plain text.
        QVERIFY(!redactForLog("token V1:pt-demo-5b8c1e2f9a7d4c3b").contains("pt-demo"));
        // Long text is also cut: 5000 characters must shrink to fewer than 500.
        QVERIFY(redactForLog(QString(5000, 'x')).size() < 500);
        // Only the secret values are replaced. "d=1" stays, each value ends at the next "&" or
        // space, and the encoded "%2B" goes with its value, which leaves " - x" intact.
        QCOMPARE(redactQuerySecrets("Error transferring https://h/pass/sts?d=1&nonce=12&clientSign=a%2B - x"),
                 QString("Error transferring https://h/pass/sts?d=1&nonce=<redacted>&clientSign=<redacted> - x"));
    }

    // Start-up's sign-in step: cancel ends quietly; a failure offers a restart.
    void startupStep_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("button"); // empty: no box expected
        QTest::addColumn<bool>("restarted");
        QTest::newRow("cancel") << QByteArray("cancel") << QString() << false;
        // Of the three ways to answer the box, only OK restarts the program; Cancel and the close
        // button both end without one.
        QTest::newRow("failure, OK") << QByteArray("fail") << "QPushButtonOK" << true;
        QTest::newRow("failure, Cancel") << QByteArray("fail") << "QPushButtonCancel" << false;
        QTest::newRow("failure, close") << QByteArray("crash") << "QPushButtonClose" << false;
    }
    void startupStep()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, button);
        QFETCH(bool, restarted);
        useSignInProgram(mode);
        QStringList launched;
        // Takes the place of a real launch, so that no second copy of the program starts. Program
        // and arguments land in one flat list.
        setRestartLauncher([&launched](const QString &program, const QStringList &arguments) {
            launched << program << arguments;
        });
        bool boxShown = false;
        // The reaction has to be registered before signInAtStartup(), which shows the box and
        // waits for an answer. Without it, nobody would press a button.
        if (!button.isEmpty()) {
            whenShown([](QWidget *w) { return w->objectName() == "KVOMessageBox"; },
                      [&](QWidget *box) {
                          boxShown = true;
                          auto *b = box->findChild<QPushButton *>(button);
                          QVERIFY(b);
                          QTest::mouseClick(b, Qt::LeftButton);
                      });
        }
        // False in each row, also after a restart was chosen: this process never continues signed
        // in.
        QVERIFY(!signInAtStartup());
        QCOMPARE(boxShown, !button.isEmpty());
        // The restart runs this same executable with one argument, so the flat list holds exactly
        // two entries.
        if (restarted)
            QCOMPARE(launched, (QStringList{QCoreApplication::applicationFilePath(), "ignore_runonce"}));
        else
            QVERIFY(launched.isEmpty());
    }
};

// Creates a QApplication, which the message box and the mouse clicks need. The moc include below
// belongs to it: a class with Q_OBJECT defined in a .cpp gets its meta-object code that way.
QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
