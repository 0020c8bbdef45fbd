// The older simulated camera (kvo-camera --tutk) in a process of its own, reached from
// here through the TUTK stand-in's client calls alone, with the stand-in cloud in this
// process holding the camera's record (key pair, password, power state).
#include "camera_timeline.h"
#include "media/crypto/FrameDecrypt.h"
#include "media/frame/KVOVideoFrame.h"
#include "standin.h"
#include "tutk_api.h"

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <sodium.h>

#include <memory>
#include <thread>

namespace {

const QString kMedia = QStringLiteral(KVO_TEST_MEDIA_DIR);

// units[i] and keys[i] describe the same frame. The units are copies cut from data, in stream
// order.
struct Clip {
    QByteArray data;
    QVector<QByteArray> units;
    QVector<bool> keys;
};

// Each index line has three fields, of which the first is the unit's size and the second its key
// flag. Offsets are not stored but summed up: sizes 500 and 80 give units at 0 and 500. Lines with
// another number of fields, such as the empty one after the last newline, are skipped. If either
// file can't be opened the clip is empty, which callers must check before they index it.
Clip loadClip(const QString &path)
{
    Clip c;
    QFile f(path), idx(path + ".idx");
    if (!f.open(QIODevice::ReadOnly) || !idx.open(QIODevice::ReadOnly))
        return c;
    c.data = f.readAll();
    int at = 0;
    for (const QByteArray &line : idx.readAll().split('\n')) {
        const QList<QByteArray> f3 = line.simplified().split(' ');
        if (f3.size() != 3)
            continue;
        const int size = f3[0].toInt();
        c.units << c.data.mid(at, size);
        c.keys << (f3[1].toInt() != 0);
        at += size;
    }
    return c;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The camera program and the lines it reports.
struct Camera {
    QProcess proc;
    // Complete lines only, without their newline, kept for the camera's whole life. They grow only
    // while this thread runs its event loop, so a plain check right after a command can miss a
    // line; the tests wait with QTRY macros.
    QStringList lines;
    // The tail of the output that has no newline yet.
    QByteArray pending;

    // Returns without waiting for the camera, so callers wait for its "ready tutk" line before
    // they connect. The handler captures this, so a Camera must stay where it was built.
    void start(int adminPort, const QString &did, const QString &clip, const QStringList &env = {},
               const QString &sound = QStringLiteral("alaw_8k.alaw"))
    {
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] {
            pending += proc.readAllStandardOutput();
            int at;
            // Output arrives in pieces of arbitrary size. "ready tu" followed by "tk x\n" must
            // become one line, and one piece may hold several.
            while ((at = pending.indexOf('\n')) >= 0) {
                lines << QString::fromLatin1(pending.left(at));
                pending.remove(0, at + 1);
            }
        });
        // Errors go straight to the test's own error output, so they can't mix with the lines
        // parsed above.
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A process environment replaces the inherited one as a whole, so the additions are made
        // to a copy of the current one.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        proc.setProcessEnvironment(e);
        // The timeline count of 20 must match the one timeline() gives to timelineEntries, which
        // builds the expected bytes.
        proc.start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/kvo-camera"),
                   {"--tutk", "--admin", QStringLiteral("http://127.0.0.1:%1").arg(adminPort), "--did", did,
                    "--media", kMedia + "/" + clip, "--audio", kMedia + "/" + sound, "--timeline", "20",
                    "--poll-ms", "100"});
    }
    // Compares whole lines. Where part of a line varies, such as the layout after the uid,
    // hasPrefix is used.
    bool has(const QString &line) const { return lines.contains(line); }
    bool hasPrefix(const QString &prefix) const
    {
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    // Returns repeated lines too, so a test can count how often something happened.
    QStringList with(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    // Asks the camera to quit and kills it only if it is still running after 20 s. As a destructor
    // it also runs when a failed check leaves the test early. Tests declare their Link after the
    // Camera, so the connection is closed before the camera is told to quit.
    ~Camera()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.write("quit\n");
            if (!proc.waitForFinished(20000)) {
                proc.kill();
                proc.waitForFinished(20000);
            }
        }
    }
};

// The view account the program builds from a device pass, made here the way the cloud
// makes the pass: a fresh application key pair, the camera's sign over its hex text.
struct ViewAccount {
    // The exact bytes passed as the account name. The camera repeats them in its login line.
    QByteArray text;
    // 32 bytes for a signed account, empty for the plain one, whose frames are not encrypted.
    QByteArray sharedKey;
};

// Gives the account text and the key that opens the camera's frames. The shared key comes from the
// camera's public key and the new secret key; the camera can reach the same key from its own
// secret and the public_key in the text. The key pair is new on each call, so the text differs
// each time and tests must compare with the one they sent.
ViewAccount signedAccount(const QJsonObject &cam, bool badSign = false)
{
    const QByteArray secret = QByteArray::fromBase64(cam.value("key").toObject().value("secret").toString().toLatin1());
    const QByteArray camPublic = QByteArray::fromBase64(cam.value("key").toObject().value("public").toString().toLatin1());
    unsigned char pk[32], sk[32], shared[32], mac[32];
    crypto_box_keypair(pk, sk);
    // The sign covers these 64 lower-case hex characters and not the 32 raw bytes; signing the raw
    // bytes would give a different sign.
    const QByteArray pubHex = QByteArray(reinterpret_cast<char *>(pk), 32).toHex();
    crypto_auth_hmacsha256_state st;
    // The init, update and final calls accept a key of any length, so the secret is used at the
    // size it decodes to.
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char *>(secret.constData()), secret.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char *>(pubHex.constData()), pubHex.size());
    crypto_auth_hmacsha256_final(&st, mac);
    if (badSign)
        mac[0] ^= 1;
    if (crypto_box_beforenm(shared, reinterpret_cast<const unsigned char *>(camPublic.constData()), sk) != 0)
        memset(shared, 0, sizeof shared);
    // The compact form has no line breaks, so the camera can print the text back as part of a
    // single line.
    QJsonObject o{{"account", "admin"},
                  {"public_key", QString::fromLatin1(pubHex)},
                  {"sign", QString::fromLatin1(QByteArray(reinterpret_cast<char *>(mac), 32).toHex())}};
    return {QJsonDocument(o).toJson(QJsonDocument::Compact), QByteArray(reinterpret_cast<char *>(shared), 32)};
}

// Owns one session and the AV client on top of it; -1 or another negative number means there is
// nothing to close. The client is stopped first because it runs over the session. Pass it by
// reference, since a copy would close both twice.
struct Link {
    int sid = -1;
    int av = -1;
    ~Link()
    {
        if (av >= 0)
            avClientStop(av);
        if (sid >= 0)
            IOTC_Session_Close(sid);
    }
};

// Connects and starts the AV client: 0, or the failing code.
int connectCamera(Link &link, const QByteArray &uid, const QByteArray &account, const QByteArray &password)
{
    // The three steps build on each other. When the first or second fails nothing stays open; when
    // the AV start fails the session is still open and the Link closes it.
    link.sid = IOTC_Get_SessionID();
    if (link.sid < 0)
        return link.sid;
    int r = IOTC_Connect_ByUID_Parallel(uid.constData(), link.sid);
    if (r < 0) {
        link.sid = -1;  // a failed connect gives its number back
        return r;
    }
    unsigned servType = 0;
    int resend = 0;
    // The account and password are handed over only here, so a refused login shows up as this
    // call's result, after the connect itself has succeeded.
    link.av = avClientStart2(link.sid, account.constData(), password.constData(), 10, &servType, 0, &resend);
    return link.av < 0 ? link.av : 0;
}

int send(const Link &link, unsigned type, const QByteArray &body)
{
    // The size is passed along with the bytes, so binary bodies containing zeros, such as the
    // pan/tilt command, go out whole.
    return avSendIOCtrl(link.av, type, body.constData(), body.size());
}

// The next IO-control message, waiting up to 15 s while the camera's lines are read.
bool nextIOCtrl(const Link &link, unsigned *type, QByteArray *body)
{
    QByteArray buf(2048, '\0');
    // 150 rounds of at most 100 ms make up the 15 s. A timeout leads to another round; any other
    // error ends the wait at once.
    for (int i = 0; i < 150; ++i) {
        int r = avRecvIOCtrl(link.av, type, buf.data(), buf.size(), 100);
        if (r >= 0) {
            *body = buf.left(r);
            return true;
        }
        if (r != AV_ER_TIMEOUT)
            return false;
        // The camera's output is read by this thread's event loop, which would otherwise stand
        // still during the wait.
        QCoreApplication::processEvents();
    }
    return false;
}

// One received frame with its 28-byte info block. The tests read these little-endian fields from
// it: codec at 0, key flag at 2, width at 8, height at 10, playback in bit 0 of byte 16, and the
// time in seconds at 20.
struct Frame {
    QByteArray data;
    QByteArray info;
};

// Receives `count` video frames (and the audio frames that come meanwhile).
bool receive(const Link &link, int count, QVector<Frame> *video, QVector<Frame> *audio)
{
    // Room for a frame of up to 1 MiB. Video and audio share this buffer and the info block, so
    // each frame is copied out before the next receive call overwrites it.
    QByteArray buf(0x100000, '\0');
    QElapsedTimer t;
    t.start();
    // The count applies to the vector's total size, so frames already in it are included. After 30
    // s the loop gives up and the result is false.
    while (video->size() < count && t.elapsed() < 30000) {
        char info[28];
        int actual = 0, expected = 0, infoSize = 0;
        unsigned idx = 0;
        int r = avRecvFrameData2(link.av, buf.data(), buf.size(), &actual, &expected, info, 28, &infoSize, &idx);
        if (r > 0)
            video->append({buf.left(r), QByteArray(info, 28)});
        int a = avRecvAudioData(link.av, buf.data(), 2048, info, 28, &idx);
        // Audio is fetched even when the caller passes null for it, and is then dropped.
        if (a > 0 && audio)
            audio->append({buf.left(a), QByteArray(info, 28)});
        // Sleeps only when both streams are empty, so waiting frames are taken without a pause.
        // This is also where the camera's lines get read.
        if (r == AV_ER_DATA_NOREADY && a == AV_ER_DATA_NOREADY) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (r < 0 && r != AV_ER_DATA_NOREADY) {
            qWarning("video receive: %d", r);
            return false;
        }
    }
    return video->size() >= count;
}

// Low byte first: the bytes 0x50 0x00 give 80. The casts to quint8 keep bytes from 0x80 up from
// turning negative.
quint16 u16(const QByteArray &b, int at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); }
// Copies the bytes because the offset need not be aligned for a 32-bit read. The caller makes sure
// that four bytes are there.
quint32 u32(const QByteArray &b, int at)
{
    quint32 v;
    memcpy(&v, b.constData() + at, 4);
    return v;
}

// Opens a frame that is encrypted from end to end. The decrypt call hands over a new array, which
// is copied and deleted here. A failed decrypt gives an empty array, so comparing with real data
// fails.
QByteArray whole(const QByteArray &sealed, const QByteArray &key)
{
    uint8_t *plain = nullptr;
    uint32_t n = 0;
    if (!decryptFrameFull(reinterpret_cast<const uint8_t *>(sealed.constData()), uint32_t(sealed.size()), &plain, &n,
                          reinterpret_cast<const uint8_t *>(key.constData())))
        return QByteArray();
    QByteArray out(reinterpret_cast<char *>(plain), int(n));
    delete[] plain;
    return out;
}

// Opens a frame of which only parts are encrypted. The info block is needed as well as the
// payload, and data and length are read from the frame object after the decrypt call. Empty on
// failure.
QByteArray partial(const QByteArray &sealed, const QByteArray &info, const QByteArray &key)
{
    KVOVideoFrame f(reinterpret_cast<const uint8_t *>(sealed.constData()), sealed.size(),
                    reinterpret_cast<const uint8_t *>(info.constData()));
    if (!decryptFramePartial(&f, reinterpret_cast<const uint8_t *>(key.constData())))
        return QByteArray();
    return QByteArray(reinterpret_cast<char *>(f.data), f.length);
}

// A read may return less than was asked for, so it repeats until n bytes are there. It asks only
// for the rest and so leaves the start of the next reply in the channel. A result of zero or below
// fails, with the bytes so far left in out; n = 0 succeeds at once.
bool readExact(int rdt, QByteArray *out, int n)
{
    out->clear();
    QByteArray buf(std::max(n, 1), '\0');
    while (out->size() < n) {
        int r = RDT_Read(rdt, buf.data(), n - out->size(), 10000);
        if (r <= 0)
            return false;
        out->append(buf.constData(), r);
    }
    return true;
}

} // namespace

class TutkCameraTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::CloudStandin> cloud_;

    // Searches a new snapshot on each call, so later changes to the camera are seen. An unknown
    // did gives an empty object.
    QJsonObject record(const QString &did)
    {
        for (const QJsonValue &v : cloud_->account().snapshot().value("cameras").toArray())
            if (v.toObject().value("did").toString() == did)
                return v.toObject();
        return QJsonObject();
    }
    int adminPort() const { return cloud_->adminPort(); }

private slots:
    void initTestCase()
    {
        standin::StandinOptions options;
        options.fixture = QStringLiteral(KVO_STANDIN_FIXTURE_DIR "/account.json");
        // The cloud comes first because every camera needs its admin port. sodium_init must come
        // before the key and sign functions in signedAccount; it returns 1 when already
        // initialised, hence the check for not negative. The AV and RDT layers start after IOTC,
        // which carries them.
        cloud_ = std::make_unique<standin::CloudStandin>(options);
        QString error;
        QVERIFY2(cloud_->start(&error), qPrintable(error));
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(IOTC_Initialize2(0), 0);
        QVERIFY(avInitialize(32) > 0);
        QVERIFY(RDT_Initialize() > 0);
    }
    void cleanupTestCase()
    {
        // Taken down in the reverse order of the start. No camera is left by now, since each test
        // owns its own and ends it on return.
        RDT_DeInitialize();
        avDeInitialize();
        IOTC_DeInitialize();
        cloud_.reset();
    }

    // The firmware and the profile choose the layout: the t3 camera's build reaches the
    // profile's full-encryption version, the hub's does not. A sound file named .ulaw is
    // sent as mu-law.
    void stream_data()
    {
        QTest::addColumn<QString>("did");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<int>("soundCodec");
        QTest::newRow("whole layout, H.265, A-law")
            << "cam-v2-04" << "h265_360p.h265" << 80 << true << "alaw_8k.alaw" << 138;
        QTest::newRow("partial layout, H.264, mu-law")
            << "cam-hub-05" << "h264_360p.h264" << 78 << false << "ulaw_8k.ulaw" << 137;
    }
    void stream()
    {
        QFETCH(QString, did);
        QFETCH(QString, clip);
        QFETCH(int, codec);
        QFETCH(bool, whole);
        QFETCH(QString, sound);
        QFETCH(int, soundCodec);
        const Clip c = loadClip(kMedia + "/" + clip);
        // Catches a clip that failed to load, and keeps the modulo by the number of units below
        // from dividing by zero.
        QVERIFY(c.units.size() > 40);
        const QJsonObject cam = record(did);
        Camera camera;
        camera.start(adminPort(), did, clip, {}, sound);
        const QString uid = cam.value("p2p_id").toString();
        // The line must match in full, so this also checks that the camera chose the expected
        // layout.
        QTRY_VERIFY_WITH_TIMEOUT(camera.has(QStringLiteral("ready tutk %1 %2").arg(uid, whole ? "whole" : "partial")),
                                 20000);

        const ViewAccount account = signedAccount(cam);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), account.text, cam.value("password").toString().toLatin1()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("login 0 signed " + QString::fromLatin1(account.text)), 10000);
        const QByteArray start = R"({"enableaudio":1,"mac":"","videoquality":2})";
        QCOMPARE(send(link, 0x01FF, start), 0);

        QVector<Frame> video, audio;
        // With 60 units, for example, 70 frames are taken and frame 60 must be unit 0 again.
        const int count = c.units.size() + 10;  // past the end of the clip: it plays on in a loop
        QVERIFY(receive(link, count, &video, &audio));
        // The camera prints the command type in decimal: 0x01FF is 511.
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("body 0 511 " + QString::fromLatin1(start)), 10000);
        const QByteArray tone = readFile(kMedia + "/" + sound);
        // Frame i must be exactly unit i modulo the clip's length, so a lost, doubled or reordered
        // frame fails from that point on.
        for (int i = 0; i < count; ++i) {
            const Frame &f = video[i];
            const int unit = i % c.units.size();
            QCOMPARE(int(u16(f.info, 0)), codec);
            QCOMPARE(bool(f.info[2]), c.keys[unit]);
            QCOMPARE(int(u16(f.info, 8)), 640);
            QCOMPARE(int(u16(f.info, 10)), 360);
            QCOMPARE(int(quint8(f.info[16]) & 1), 0);
            // Live frames carry the current time; ten minutes either way are allowed.
            QVERIFY(qAbs(qint64(u32(f.info, 20)) - QDateTime::currentSecsSinceEpoch()) < 600);
            // The test's own flag named whole hides the helper function, hence the leading colons.
            const QByteArray plain = whole ? ::whole(f.data, account.sharedKey) : partial(f.data, f.info, account.sharedKey);
            QVERIFY2(plain == c.units[unit], qPrintable(QStringLiteral("frame %1").arg(i)));
            if (!whole && c.keys[unit])  // the table lists real units: a key frame is partly encrypted
                QVERIFY(f.data.mid(9 + 8 * quint8(f.data[8])) != c.units[unit]);
        }
        // Sound: whole-layout G.711 in 40-ms frames, the tone in order.
        QVERIFY(audio.size() >= 10);
        // 40 ms at 8000 one-byte samples a second are 320 bytes, so frame 3 starts at byte 960 of
        // the sound file. The modulo follows the sound as it loops.
        for (int i = 0; i < audio.size(); ++i) {
            QCOMPARE(int(u16(audio[i].info, 0)), soundCodec);
            QCOMPARE(::whole(audio[i].data, account.sharedKey), tone.mid((320 * i) % tone.size(), 320));
        }
    }

    void commands()
    {
        const QString did = QStringLiteral("cam-v2-04");
        const QJsonObject cam = record(did);
        Camera camera;
        camera.start(adminPort(), did, "h265_360p.h265");
        const QString uid = cam.value("p2p_id").toString();
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        const ViewAccount account = signedAccount(cam);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), account.text, cam.value("password").toString().toLatin1()), 0);

        // A stream-control request is answered with its body.
        unsigned type = 0;
        QByteArray body;
        // The reply's type is the request's plus one. Each request in this test that has a reply
        // is followed by its nextIOCtrl, so that a later check can't pick up an older answer.
        QCOMPARE(send(link, 0x0320, R"({"videoquality":1})"), 0);
        QVERIFY(nextIOCtrl(link, &type, &body));
        QCOMPARE(type, 0x0321u);
        QCOMPARE(body, QByteArray(R"({"videoquality":1})"));

        // Pan/tilt: the 16-byte command (6 right) up to the right limit, then an operation.
        QByteArray right(16, '\0');
        right[0] = 6;
        // Each command adds 10 degrees, so five of them reach 100. The sixth leaves the angle at
        // 100 and returns -2. Bodies are compared as exact text, so key order and the lack of
        // spaces count.
        for (int angle : {60, 70, 80, 90, 100}) {
            QCOMPARE(send(link, 0x1001, right), 0);
            QVERIFY(nextIOCtrl(link, &type, &body));
            QCOMPARE(type, 0xF006u);
            QCOMPARE(body, QStringLiteral(R"({"angle":%1,"ret":0})").arg(angle).toLatin1());
        }
        QCOMPARE(send(link, 0x1001, right), 0);
        QVERIFY(nextIOCtrl(link, &type, &body));
        QCOMPARE(body, QByteArray(R"({"angle":100,"ret":-2})"));
        QCOMPARE(send(link, 0xF005, R"({"operation":3})"), 0);
        QVERIFY(nextIOCtrl(link, &type, &body));
        QCOMPARE(body, QByteArray(R"({"angle":100,"ret":0})"));

        // Playback: the recording's frames carry the playback bit and its own time.
        const QByteArray playback =
            R"({"autoswitchtolive":1,"endtime":0,"offset":10,"sessionid":1765500000,"speed":2,"starttime":1765500000})";
        // No live stream was started on this connection, so the video frames that follow belong to
        // the recording.
        QCOMPARE(send(link, 0xF001, playback), 0);
        QVector<Frame> video;
        QVERIFY(receive(link, 5, &video, nullptr));
        for (const Frame &f : video) {
            QCOMPARE(int(quint8(f.info[16]) & 1), 1);
            // The start time 1765500000 plus the offset 10 gives the lower bound 1765500010. The
            // five frames must stay within the ten seconds after it.
            QVERIFY(u32(f.info, 20) >= 1765500010u && u32(f.info, 20) < 1765500020u);
        }
        QCOMPARE(send(link, 0x02FF, QByteArray(8, '\0')), 0);

        // Types appear in decimal: 0x0320 is 800, 0x1001 is 4097, 0xF005 is 61445, 0xF001 is 61441
        // and 0x02FF is 767. JSON bodies are printed as text, binary ones as # and hex.
        const QStringList bodies{"body 0 800 {\"videoquality\":1}",
                                 "body 0 4097 #06000000000000000000000000000000",
                                 "body 0 61445 {\"operation\":3}",
                                 "body 0 61441 " + QString::fromLatin1(playback),
                                 "body 0 767 #0000000000000000"};
        for (const QString &b : bodies)
            QTRY_VERIFY2_WITH_TIMEOUT(camera.has(b), qPrintable(b), 10000);
    }

    // The timeline over RDT: request 6 on a free channel gives the plain reply, request 2
    // on channel 28 the encrypted one; both hold the seeded list.
    void timeline_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("mode");  // the camera's reply mode for the edges a reader meets
        QTest::newRow("plain") << false << "normal";
        QTest::newRow("encrypted") << true << "normal";
        QTest::newRow("plain, all skipped") << false << "allskip";
        QTest::newRow("plain, length not whole entries") << false << "odd";
        QTest::newRow("encrypted, length not whole entries") << true << "odd";
        QTest::newRow("encrypted, S = 0") << true << "s0";
        QTest::newRow("encrypted, S > L - 12") << true << "sbig";
        QTest::newRow("encrypted, L under 12") << true << "short";
        QTest::newRow("announced length, no payload") << true << "huge";
    }
    void timeline()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, mode);
        const QString did = QStringLiteral("cam-v2-04");
        const QJsonObject cam = record(did);
        Camera camera;
        camera.start(adminPort(), did, "h265_360p.h265");
        const QString uid = cam.value("p2p_id").toString();
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        camera.proc.write(("timeline " + mode + "\n").toLatin1());
        // The camera must confirm the mode before the request goes out, or it could still answer
        // in the previous one.
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("timeline-mode " + mode), 10000);
        const ViewAccount account = signedAccount(cam);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), account.text, cam.value("password").toString().toLatin1()), 0);
        // The encrypted reply uses the fixed channel 28, which has to be switched on first. For
        // the plain one the library picks a channel, and the camera is told its number before
        // RDT_Create waits for the other end.
        int channel = 28;
        if (encrypted)
            QCOMPARE(IOTC_Session_Channel_ON(link.sid, 28), 0);
        else
            QVERIFY((channel = IOTC_Session_Get_Free_Channel(link.sid)) > 0);
        QCOMPARE(send(link, 0x0200, QStringLiteral(R"({"channel":%1})").arg(channel).toLatin1()), 0);
        const int rdt = RDT_Create(link.sid, 10000, quint8(channel));
        QVERIFY(rdt >= 0);
        const int32_t request = encrypted ? 2 : 6;
        QCOMPARE(RDT_Write(rdt, reinterpret_cast<const char *>(&request), 4), 4);
        QByteArray header, payload;
        // The header is 12 bytes: the request repeated at 0, the payload length at 4, and four
        // more that are not checked here.
        QVERIFY(readExact(rdt, &header, 12));
        QCOMPARE(qint32(u32(header, 0)), request);
        const quint32 length = u32(header, 4);
        // Built by the same function and count as the camera's own list. In allskip mode each
        // entry is marked here too, so that the bytes still match.
        auto entries = kvocam::timelineEntries(20);
        if (mode == "allskip")
            for (auto &e : entries)
                e.skip = 1;
        const auto seeded = kvocam::timelineBytes(entries);
        const QByteArray expected(reinterpret_cast<const char *>(seeded.data()), int(seeded.size()));
        // Only the header is checked, because no payload follows the announced 1 GiB and reading
        // it would just run into the timeout.
        if (mode == "huge") {
            QCOMPARE(length, 0x40000000u);
        } else if (mode == "short") {
            // Eight bytes are fewer than the 12 that precede the encrypted data, so there is no
            // size field to read.
            QCOMPARE(length, 8u);
            QVERIFY(readExact(rdt, &payload, 8));
        } else if (!encrypted) {
            // In odd mode four bytes follow the last entry. The entries before them must be
            // unchanged.
            QCOMPARE(int(length), expected.size() + (mode == "odd" ? 4 : 0));
            QVERIFY(readExact(rdt, &payload, int(length)));
            QCOMPARE(payload.left(expected.size()), expected);
        } else {
            QCOMPARE(length % 8, mode == "odd" ? 4u : 0u);
            QVERIFY(readExact(rdt, &payload, int(length)));
            // An encrypted payload starts with an 8-byte nonce and this 4-byte size, and the
            // encrypted list follows at 12.
            const quint32 size = u32(payload, 8);
            if (mode == "s0")
                QCOMPARE(size, 0u);
            else if (mode == "sbig")
                QVERIFY(size > length - 12);
            else
                QCOMPARE(int(size), expected.size());
            // In the s0 and sbig modes the size field is wrong while the list behind it is
            // complete. The amount to decrypt is therefore taken from the length: 172 would give
            // 160 bytes.
            QByteArray plain(int(length) - 12, '\0');
            // ChaCha20 is an XOR with a key stream, so the same call encrypts and decrypts. The
            // nonce is the payload's first 8 bytes.
            crypto_stream_chacha20_xor(reinterpret_cast<unsigned char *>(plain.data()),
                                       reinterpret_cast<const unsigned char *>(payload.constData()) + 12, plain.size(),
                                       reinterpret_cast<const unsigned char *>(payload.constData()),
                                       reinterpret_cast<const unsigned char *>(account.sharedKey.constData()));
            QCOMPARE(plain.left(expected.size()), expected);
        }
        if (mode == "normal") {
            // A second request on the same channel is served again.
            QCOMPARE(RDT_Write(rdt, reinterpret_cast<const char *>(&request), 4), 4);
            QVERIFY(readExact(rdt, &header, 12));
            QCOMPARE(u32(header, 4), length);
            QTRY_COMPARE_WITH_TIMEOUT(camera.with("timeline 0 ").size(), 2, 10000);
        }
        RDT_Destroy(rdt);
        // The camera is told after this end is gone, and its "closed" line confirms that it
        // released the channel too.
        QCOMPARE(send(link, 0x0201, QStringLiteral(R"({"channel":%1})").arg(channel).toLatin1()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(camera.has(QStringLiteral("rdt 0 %1 closed").arg(channel)), 10000);
    }

    // Exact bytes for a reply a reader must survive, given from the camera's input.
    void timelineRaw()
    {
        const QString did = QStringLiteral("cam-hub-05");
        const QJsonObject cam = record(did);
        Camera camera;
        camera.start(adminPort(), did, "h264_360p.h264");
        const QString uid = cam.value("p2p_id").toString();
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        // Request 6, a length of 4, a third word of 1, and then only two payload bytes: the reply
        // is shorter than it announces.
        const QByteArray raw = QByteArray::fromHex("0600000004000000010000000102");
        camera.proc.write("rdtnext " + raw.toHex() + "\n");
        // The camera reports how many bytes it took, here 14, which shows that the hex text
        // arrived complete before the request is sent.
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("rdtnext 14"), 10000);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), "admin", cam.value("password").toString().toLatin1()), 0);
        const int channel = IOTC_Session_Get_Free_Channel(link.sid);
        QVERIFY(channel > 0);
        QCOMPARE(send(link, 0x0200, QStringLiteral(R"({"channel":%1})").arg(channel).toLatin1()), 0);
        const int rdt = RDT_Create(link.sid, 10000, quint8(channel));
        QVERIFY(rdt >= 0);
        const int32_t request = 6;
        QCOMPARE(RDT_Write(rdt, reinterpret_cast<const char *>(&request), 4), 4);
        QByteArray got;
        // Reads by the size of the given bytes and not by the length in the header, which would
        // wait for two bytes that don't come.
        QVERIFY(readExact(rdt, &got, raw.size()));
        QCOMPARE(got, raw);
        RDT_Destroy(rdt);
    }

    // The view account: the plain account and a signed one are let in, a wrong password
    // or a sign the cloud did not make are refused.
    void account_data()
    {
        QTest::addColumn<int>("kind");  // 0 plain, 1 signed, 2 bad sign, 3 wrong password
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        // Both refusals give the same code, so the camera's line is what tells a bad sign from a
        // wrong password. The signed line is matched only up to the brace because the text after
        // it changes with each key pair.
        QTest::newRow("plain admin") << 0 << 0 << "login 0 plain admin";
        QTest::newRow("signed") << 1 << 0 << "login 0 signed {";
        QTest::newRow("sign not the cloud's") << 2 << -20009 << "login 0 refused sign";
        QTest::newRow("wrong password") << 3 << -20009 << "login 0 refused password";
    }
    void account()
    {
        QFETCH(int, kind);
        QFETCH(int, result);
        QFETCH(QString, line);
        const QString did = QStringLiteral("cam-hub-05");
        const QJsonObject cam = record(did);
        Camera camera;
        camera.start(adminPort(), did, "h264_360p.h264");
        const QString uid = cam.value("p2p_id").toString();
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        QByteArray password = cam.value("password").toString().toLatin1();
        // The plain account is just the name, with no key. The wrong-password row uses it too, so
        // that the password is the only thing wrong.
        ViewAccount account{"admin", QByteArray()};
        if (kind == 1 || kind == 2)
            account = signedAccount(cam, kind == 2);
        if (kind == 3)
            password += "x";
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), account.text, password), result);
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix(line), 10000);
        if (kind == 0) {  // no shared key: the frames come as they are
            QCOMPARE(send(link, 0x01FF, R"({"enableaudio":0,"mac":"","videoquality":1})"), 0);
            QVector<Frame> video;
            QVERIFY(receive(link, 3, &video, nullptr));
            const Clip c = loadClip(kMedia + "/h264_360p.h264");
            QCOMPARE(video[0].data, c.units[0]);
        }
    }

    // The camera follows the cloud's power state: asleep, a connect is refused with -64;
    // awake again, it is let in.
    void asleep()
    {
        const QString did = QStringLiteral("cam-hub-05");
        const QJsonObject cam = record(did);
        Camera camera;
        camera.start(adminPort(), did, "h264_360p.h264");
        const QString uid = cam.value("p2p_id").toString();
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        // The change is made in this process, and the camera learns of it by asking the cloud.
        // Connecting before its state line appears could still succeed.
        QVERIFY(cloud_->account().updateCamera(did, QJsonObject{{"power", 2}}));
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("state asleep"), 10000);
        {
            // The block ends this Link before the next attempt. After the refusal its session
            // number is already -1, so there is nothing to close.
            Link link;
            QCOMPARE(connectCamera(link, uid.toLatin1(), "admin", cam.value("password").toString().toLatin1()), -64);
        }
        // This also puts the shared camera record back for the tests that follow.
        QVERIFY(cloud_->account().updateCamera(did, QJsonObject{{"power", 1}}));
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("state normal"), 10000);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), "admin", cam.value("password").toString().toLatin1()), 0);
    }

    // A camera that stops answering leaves a connect waiting until the caller stops it.
    void deaf()
    {
        const QString did = QStringLiteral("cam-hub-05");
        const QJsonObject cam = record(did);
        const QString uid = cam.value("p2p_id").toString();
        Camera camera;
        camera.start(adminPort(), did, "h264_360p.h264");
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        camera.proc.write("deaf\n");
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("deaf"), 10000);
        // The calls are made directly because connectCamera would block with the session number
        // inside it, and the other thread needs that number to stop the connect.
        const int sid = IOTC_Get_SessionID();
        QVERIFY(sid >= 0);
        // The pause gives the connect below time to start waiting before it is stopped.
        std::thread stopper([sid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            IOTC_Connect_Stop_BySID(sid);
        });
        const int r = IOTC_Connect_ByUID_Parallel(uid.toLatin1().constData(), sid);
        // Joined before any check, because a failed check returns from the test, and destroying a
        // thread that is still joinable ends the program.
        stopper.join();
        QCOMPARE(r, IOTC_ER_CONNECT_IS_STOPPED);
        QVERIFY(!camera.hasPrefix("connect "));
        // The same camera process must accept a connection again, which shows that the stopped
        // attempt left nothing stuck on either side.
        camera.proc.write("hear\n");
        QTRY_VERIFY_WITH_TIMEOUT(camera.has("hear"), 10000);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), "admin", cam.value("password").toString().toLatin1()), 0);
    }

    // A camera with no free session (KVO_P2P_BUSY in its environment) refuses with -18.
    void busy()
    {
        const QString did = QStringLiteral("cam-hub-05");
        const QJsonObject cam = record(did);
        const QString uid = cam.value("p2p_id").toString();
        Camera camera;
        // The variable names the camera's own uid. The camera still starts and reports ready, so
        // the refusal comes from the connect and not from a camera that is missing.
        camera.start(adminPort(), did, "h264_360p.h264", {"KVO_P2P_BUSY=" + uid});
        QTRY_VERIFY_WITH_TIMEOUT(camera.hasPrefix("ready tutk " + uid), 20000);
        Link link;
        QCOMPARE(connectCamera(link, uid.toLatin1(), "admin", cam.value("password").toString().toLatin1()), -18);
        QVERIFY(!camera.hasPrefix("connect "));
    }
};

// Runs the tests with a QCoreApplication and no display. The event loop it provides is what
// delivers the camera's output.
QTEST_GUILESS_MAIN(TutkCameraTest)
#include "tst_tutk_camera.moc"
