// Device-pass request body, reply parsing and the X25519 shared key.
#include "cloud/CameraPassport.h"

#include <QtTest>
#include <sodium.h>

namespace {
// Plays the camera's side with libsodium directly, so the shared key under test is checked against
// a separate calculation. Objects may be made only after sodium_init, which initTestCase sees to.
struct DeviceKeys {
    QByteArray pub = QByteArray(32, '\0'), sec = QByteArray(32, '\0');
    // crypto_box_keypair writes 32 bytes through each pointer; the field initialisers have sized
    // both arrays before this body runs.
    DeviceKeys()
    {
        crypto_box_keypair(reinterpret_cast<unsigned char *>(pub.data()),
                           reinterpret_cast<unsigned char *>(sec.data()));
    }
    // What the camera derives from the application key it was sent.
    QByteArray sharedWith(const QString &appPubHex) const
    {
        const QByteArray app = QByteArray::fromHex(appPubHex.toLatin1());
        QByteArray k(32, '\0');
        // Either side combines its own secret key with the other's public key and gets the same 32
        // bytes. A nonzero return means the public key is unusable, and the result is then empty.
        if (crypto_box_beforenm(reinterpret_cast<unsigned char *>(k.data()),
                                reinterpret_cast<const unsigned char *>(app.constData()),
                                reinterpret_cast<const unsigned char *>(sec.constData()))
            != 0)
            return QByteArray();
        return k;
    }
};

QJsonObject reply(const QJsonObject &result)
{
    return QJsonObject{{"code", 0}, {"result", result}};
}
} // namespace

class TestPassport : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots. sodium_init returns 1 when the library is already
    // set up, hence the test for not negative.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void requestBody()
    {
        CameraPassport pass;
        // A null PIN leaves the field out altogether instead of sending an empty one.
        const QJsonObject noPin = pass.toRequestJson("cam1", QString());
        QCOMPARE(pass.did, QString("cam1"));
        QCOMPARE(noPin.value("did").toString(), QString("cam1"));
        QVERIFY(!noPin.contains("pincode"));
        const QString key1 = noPin.value("toSignAppData").toString();
        QCOMPARE(key1.size(), 64);
        QCOMPARE(key1, key1.toLower());
        QCOMPARE(key1, QString::fromLatin1(pass.publicKey.toHex()));
        QCOMPARE(pass.secretKey.size(), 32);

        const QJsonObject withPin = pass.toRequestJson("cam1", "0042");
        QCOMPARE(withPin.value("pincode").toString(), QString("0042"));
        QVERIFY(withPin.value("toSignAppData").toString() != key1); // a fresh pair each time
        // QJsonObject returns its keys sorted, so this holds whatever the insertion order, and it
        // also shows that nothing else is sent.
        QCOMPARE(withPin.keys(), (QStringList{"did", "pincode", "toSignAppData"}));
    }

    void parse_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<int>("ret");
        QTest::addColumn<bool>("hasRet");
        // An empty p2p_id turns a missing or zero ret into -1, while a nonzero ret wins over it:
        // ret 5 without an id stays 5. hasRet says whether the reply carried the field at all.
        QTest::newRow("ok") << QJsonObject{{"p2p_id", "P1"}, {"password", "pw"}} << 0 << false;
        QTest::newRow("no ret, empty id") << QJsonObject{{"password", "pw"}} << -1 << false;
        QTest::newRow("ret 0, empty id") << QJsonObject{{"ret", 0}} << -1 << true;
        QTest::newRow("ret 5") << QJsonObject{{"ret", 5}, {"p2p_id", "P1"}} << 5 << true;
        QTest::newRow("ret 5, empty id") << QJsonObject{{"ret", 5}} << 5 << true;
    }
    void parse()
    {
        QFETCH(QJsonObject, result);
        QFETCH(int, ret);
        QFETCH(bool, hasRet);
        CameraPassport pass;
        // A value other than "admin" shows that parseReply really overwrites the account.
        pass.account = "someone";
        QCOMPARE(pass.parseReply(reply(result)), ret);
        QCOMPARE(pass.hasRet, hasRet);
        QCOMPARE(pass.account, QString("admin"));
        QCOMPARE(pass.p2p_id, result.value("p2p_id").toString());
        QCOMPARE(pass.password, result.value("password").toString());
    }

    void noResultChangesNothing()
    {
        CameraPassport pass;
        pass.p2p_id = "keep";
        // Has to be registered before the call; the test also fails if the warning does not
        // appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no result field"));
        QCOMPARE(pass.parseReply(QJsonObject{{"code", 0}}), 2);
        QCOMPARE(pass.p2p_id, QString("keep"));
    }

    void sharedKeyMatchesCamera()
    {
        DeviceKeys dev;
        CameraPassport pass;
        // The request must come first: it makes the key pair whose secret half parseReply uses for
        // the exchange.
        const QJsonObject body = pass.toRequestJson("cam1", QString());
        const QJsonObject result{{"p2p_id", "P1"}, {"signForAppData", "sig"},
                                 {"p2p_dev_public_key", QString::fromLatin1(dev.pub.toHex())}};
        QCOMPARE(pass.parseReply(reply(result)), 0);
        QCOMPARE(pass.sharedKey.size(), 32);
        QCOMPARE(pass.sharedKey, dev.sharedWith(body.value("toSignAppData").toString()));

        // The next request brings a new pair; a reply without the camera key keeps the
        // earlier camera key and derives from it with the new secret key.
        const QByteArray first = pass.sharedKey;
        const QJsonObject body2 = pass.toRequestJson("cam1", QString());
        QCOMPARE(pass.parseReply(reply(QJsonObject{{"p2p_id", "P1"}, {"signForAppData", "sig"}})), 0);
        QCOMPARE(pass.sharedKey, dev.sharedWith(body2.value("toSignAppData").toString()));
        // Shows that the key was derived anew and not merely left over from the first reply.
        QVERIFY(pass.sharedKey != first);
    }

    void sharedKeyNeedsSignature()
    {
        DeviceKeys dev;
        CameraPassport pass;
        pass.toRequestJson("cam1", QString());
        // Without signForAppData the camera key is stored but no exchange takes place.
        pass.parseReply(reply(QJsonObject{{"p2p_id", "P1"}, {"p2p_dev_public_key", QString::fromLatin1(dev.pub.toHex())}}));
        QVERIFY(pass.sharedKey.isEmpty());
        QCOMPARE(pass.p2p_dev_public_key, QString::fromLatin1(dev.pub.toHex()));
    }

    // A usable key is 64 hex digits, 32 bytes. The rows give 31 bytes, 33 bytes, the right length
    // with wrong characters, and no field. In each case the reply still counts as a success, only
    // without a shared key.
    void badCameraKeySkipsExchange_data()
    {
        QTest::addColumn<QString>("devKey");
        QTest::newRow("short") << QString(62, 'a');
        QTest::newRow("long") << QString(66, 'a');
        QTest::newRow("not hex") << QString(64, 'z');
        // A null string makes the test leave the field out of the reply.
        QTest::newRow("absent") << QString();
    }
    void badCameraKeySkipsExchange()
    {
        QFETCH(QString, devKey);
        CameraPassport pass;
        pass.toRequestJson("cam1", QString());
        QJsonObject result{{"p2p_id", "P1"}, {"signForAppData", "sig"}};
        if (!devKey.isNull())
            result.insert("p2p_dev_public_key", devKey);
        QCOMPARE(pass.parseReply(reply(result)), 0);
        QVERIFY(pass.sharedKey.isEmpty());
    }

    // This key has the right form, but crypto_box_beforenm refuses it. Unlike a malformed key,
    // which is skipped silently, that is an error.
    void lowOrderCameraKeyRefused()
    {
        CameraPassport pass;
        pass.toRequestJson("cam1", QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^crypto_box_beforenm:"));
        const int code = pass.parseReply(reply(QJsonObject{{"p2p_id", "P1"}, {"signForAppData", "sig"},
                                                           {"p2p_dev_public_key", QString(64, '0')}}));
        // A reply without a result field gives 2 as well, so the code alone does not tell the two
        // apart; unusableCameraKey names the cause.
        QCOMPARE(code, 2);
        QVERIFY(pass.unusableCameraKey);
        QVERIFY(pass.sharedKey.isEmpty());

        // The next reply of the same passport is judged on its own.
        pass.toRequestJson("cam1", QString());
        QCOMPARE(pass.parseReply(reply(QJsonObject{{"p2p_id", "P1"}})), 0);
        QVERIFY(!pass.unusableCameraKey);
    }
};

QTEST_GUILESS_MAIN(TestPassport)
#include "tst_passport.moc"
