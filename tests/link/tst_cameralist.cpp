// The camera list manager against the stand-in cloud: first load, polls turned into
// added, removed, moved and online changes, retries and the stop.
#include "../support/TestMain.h"
#include "StandinHarness.h"

#include "link/VuCameraClient.h"
#include "link/VuCameraListMgr.h"
#include "vask.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

namespace {
QJsonObject cameraRecord(StandinHarness &cloud, const QString &did)
{
    // Starts from a full record, so the new camera has every field the cloud serves; cam-quenta-01
    // must therefore still be in the account when this is called.
    QJsonObject cam = cloud.camera(QStringLiteral("cam-quenta-01"));
    cam.insert("did", did);
    cam.insert("name", QStringLiteral("New ") + did);
    // toObject() gives a copy, so the changed object has to be inserted back. For "cam-list-a" the
    // p2p_id becomes "TKLISTCAM-LIST-A".
    QJsonObject vask = cam.value("vask").toObject();
    vask.insert("p2p_id", QStringLiteral("TKLIST") + did.toUpper());
    cam.insert("vask", vask);
    return cam;
}

// Runs an empty call on the client's worker thread and returns once it ran: every
// update queued to the worker before it has been handled by then.
void settle(VuCameraClient *client)
{
    // A blocking queued call deadlocks if the client lives in the calling thread, and it needs the
    // worker's event loop to be running. Without this wait, a check that a value has not changed
    // could pass merely because the update was still queued.
    QVERIFY(QMetaObject::invokeMethod(client, [] {}, Qt::BlockingQueuedConnection));
}

// The manager's signals in the order they came, as "signal:did" texts.
struct SignalLog {
    QStringList events;
    QList<int> loadedSizes;
    // The connections have no context object, so the lambdas run in the emitting thread and stay
    // connected while the manager exists. They capture this: the log must stay at its address and
    // be there for every signal still to come.
    explicit SignalLog(VuCameraListMgr &m)
    {
        QObject::connect(&m, &VuCameraListMgr::deviceListLoaded, [this](const QList<VuCameraClient *> &list) {
            events << QStringLiteral("loaded");
            loadedSizes << list.size();
        });
        QObject::connect(&m, &VuCameraListMgr::cameraAdded,
                         [this](VuCameraClient *c) { events << QStringLiteral("added:") + c->did(); });
        QObject::connect(&m, &VuCameraListMgr::cameraRemoved,
                         [this](VuCameraClient *c) { events << QStringLiteral("removed:") + c->did(); });
        QObject::connect(&m, &VuCameraListMgr::cameraModed,
                         [this](VuCameraClient *c, const Room &) { events << QStringLiteral("moved:") + c->did(); });
    }
};
} // namespace

class TestCameraList : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

    // One poll: a room-list request and, on its success, a device-list request.
    void poll(VuCameraListMgr &m)
    {
        const int before = cloud_.requests(QStringLiteral("/v2/home/device_list_page")).size();
        QMetaObject::invokeMethod(&m, "getRoomList");
        QTRY_VERIFY_WITH_TIMEOUT(cloud_.requests(QStringLiteral("/v2/home/device_list_page")).size() > before, 20000);
        // The request object stays the manager's child until its reply has been handled
        // (the poll timer is the one child left).
        QTRY_VERIFY_WITH_TIMEOUT(m.findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size() <= 1, 20000);
    }

    // Stops the manager, as the main window does, and checks every client went.
    void stopAndWait(VuCameraListMgr &m, QSignalSpy &removed)
    {
        // Clients reported as removed have already left the manager's list, so they are destroyed
        // here from the recorded signal arguments. The pointers must still be valid; with no
        // removals the loop does nothing.
        for (const QList<QVariant> &args : removed)
            args.at(0).value<VuCameraClient *>()->destroy();
        // Must exist before stop(), which can emit stopped before it returns, as
        // stopWithoutCameras() shows.
        QSignalSpy stopped(&m, &VuCameraListMgr::stopped);
        m.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
        QCOMPARE(m.clientList().size(), 0);
        // Leaves time for a wrong second stopped signal to arrive before the count is checked
        // again.
        QTest::qWait(200);
        QCOMPARE(stopped.count(), 1);
    }

private slots:
    void initTestCase()
    {
        // sodium_init() returns 1 if the library was already initialised, which is no failure;
        // only -1 is.
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(vask_client_init(), 0);
        QVERIFY(cloud_.start());
        // The signal spies store arguments as QVariant, and queued connections copy them by type
        // name, so these types have to be known to the meta-type system first.
        qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
        qRegisterMetaType<QList<VuCameraClient *>>("QList<VuCameraClient*>");
        qRegisterMetaType<VuCameraClient *>("VuCameraClient*");
        qRegisterMetaType<Room>("Room");
    }

    void loadPollAndStop()
    {
        VuCameraListMgr m(nullptr);
        QSignalSpy loaded(&m, &VuCameraListMgr::deviceListLoaded);
        QSignalSpy added(&m, &VuCameraListMgr::cameraAdded);
        QSignalSpy removed(&m, &VuCameraListMgr::cameraRemoved);
        QSignalSpy moved(&m, &VuCameraListMgr::cameraModed);
        QSignalSpy failed(&m, &VuCameraListMgr::startFailed);
        m.start();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
        const int initial = m.clientList().size();
        QVERIFY(initial >= 3);
        VuCameraClient *front = m.findClient(QStringLiteral("cam-quenta-01"));
        QVERIFY(front);
        QCOMPARE(front->roomName(), QStringLiteral("Living room"));
        // The lookup is case-sensitive: the same id in capitals finds nothing.
        QVERIFY(!m.findClient(QStringLiteral("CAM-QUENTA-01")));

        // Added.
        auto &account = cloud_.server().account();
        QVERIFY(account.addCamera(cameraRecord(cloud_, QStringLiteral("cam-list-a")), QStringLiteral("room-garden")));
        poll(m);
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 20000);
        QCOMPARE(added.at(0).at(0).value<VuCameraClient *>()->did(), QStringLiteral("cam-list-a"));
        QCOMPARE(m.clientList().size(), initial + 1);

        // Moved: reported with the old room; a shared camera is not.
        QVERIFY(account.moveCamera(QStringLiteral("cam-quenta-01"), QStringLiteral("room-garden")));
        QVERIFY(account.moveCamera(QStringLiteral("cam-shared-03"), QStringLiteral("room-living")));
        poll(m);
        // Two cameras changed room in the cloud but one signal is expected, since the shared one
        // does not count.
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, 20000);
        QCOMPARE(moved.at(0).at(0).value<VuCameraClient *>(), front);
        QCOMPARE(moved.at(0).at(1).value<Room>().name, QStringLiteral("Living room"));
        QCOMPARE(front->roomName(), QStringLiteral("Garden"));

        // Offline twice: applied on the second report.
        QVERIFY(account.updateCamera(QStringLiteral("cam-quenta-01"), QJsonObject{{"isOnline", false}}));
        poll(m);
        // Without settling, the next check could read the old value before the worker had seen the
        // first offline report.
        settle(front);
        QVERIFY(front->isOnline());
        poll(m);
        QTRY_VERIFY_WITH_TIMEOUT(!front->isOnline(), 20000);

        // Offline, online, offline: applied on the third poll.
        VuCameraClient *added1 = m.findClient(QStringLiteral("cam-list-a"));
        QVERIFY(account.updateCamera(QStringLiteral("cam-list-a"), QJsonObject{{"isOnline", false}}));
        poll(m);
        QVERIFY(account.updateCamera(QStringLiteral("cam-list-a"), QJsonObject{{"isOnline", true}}));
        poll(m);
        settle(added1);
        QVERIFY(added1->isOnline());
        // The online report in between does not restart the count: the offline reports of the
        // first and third polls are the two that take the camera offline.
        QVERIFY(account.updateCamera(QStringLiteral("cam-list-a"), QJsonObject{{"isOnline", false}}));
        poll(m);
        QTRY_VERIFY_WITH_TIMEOUT(!added1->isOnline(), 20000);

        // Removed.
        QVERIFY(account.removeCamera(QStringLiteral("cam-list-a")));
        poll(m);
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 20000);
        QCOMPARE(removed.at(0).at(0).value<VuCameraClient *>(), added1);
        QVERIFY(!m.findClient(QStringLiteral("cam-list-a")));
        QCOMPARE(failed.count(), 0);

        // Becomes null when the client is really deleted, which an empty client list alone would
        // not prove. front must not be used after the stop.
        QPointer<VuCameraClient> watch(front);
        stopAndWait(m, removed);
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 20000);
        // Undoes this test's edits by hand, as it took no snapshot; cam-list-a was already removed
        // above.
        account.updateCamera(QStringLiteral("cam-quenta-01"), QJsonObject{{"isOnline", true}});
        account.moveCamera(QStringLiteral("cam-quenta-01"), QStringLiteral("room-living"));
        account.moveCamera(QStringLiteral("cam-shared-03"), QStringLiteral("room-garden"));
    }

    // An account without cameras, a camera added (through the list, not as an addition),
    // then the last camera removed.
    void emptyAccountGainsAndLosesItsCamera()
    {
        auto &account = cloud_.server().account();
        const QJsonObject saved = account.snapshot();
        // Runs on every way out, including the early return of a failed check, so later tests find
        // the cameras again.
        auto restore = qScopeGuard([&] { account.replace(saved); });
        // Built before the loop below empties the account, because cameraRecord() copies a camera
        // that the loop removes.
        const QJsonObject added = cameraRecord(cloud_, QStringLiteral("cam-list-e"));
        for (const QJsonValue &cam : saved.value("cameras").toArray())
            QVERIFY(account.removeCamera(cam.toObject().value("did").toString()));

        VuCameraListMgr m(nullptr);
        SignalLog log(m);
        QSignalSpy removed(&m, &VuCameraListMgr::cameraRemoved);
        m.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.events, QStringList{"loaded"}, 20000);
        QCOMPARE(log.loadedSizes, QList<int>{0});

        QVERIFY(account.addCamera(added, QStringLiteral("room-garden")));
        poll(m);
        // The first camera to enter an empty list is reported as a second load of size 1, with no
        // "added" event.
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);
        QCOMPARE(log.events, (QStringList{"loaded", "loaded"}));
        QCOMPARE(log.loadedSizes, (QList<int>{0, 1}));

        QVERIFY(account.removeCamera(QStringLiteral("cam-list-e")));
        poll(m);
        // Losing the last camera gives two events: the removal, then a load of size 0.
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 4, 20000);
        QCOMPARE(log.events, (QStringList{"loaded", "loaded", "removed:cam-list-e", "loaded"}));
        QCOMPARE(log.loadedSizes, (QList<int>{0, 1, 0}));

        stopAndWait(m, removed);
    }

    // Two cameras added in one poll come in reply order; that poll's removals follow
    // every addition and move, from the end of the list backwards.
    void onePollAddsMovesAndRemovesInOrder()
    {
        auto &account = cloud_.server().account();
        const QJsonObject saved = account.snapshot();
        auto restore = qScopeGuard([&] { account.replace(saved); });
        VuCameraListMgr m(nullptr);
        QSignalSpy loaded(&m, &VuCameraListMgr::deviceListLoaded);
        QSignalSpy removed(&m, &VuCameraListMgr::cameraRemoved);
        m.start();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
        const int before = m.clientList().size();
        // Created after the first load, so the log holds only what the poll below causes.
        SignalLog log(m);

        // Both records are made before cam-quenta-01, their template, is removed. Adding c ahead
        // of b tells reply order from sorting by id.
        const QJsonObject c = cameraRecord(cloud_, QStringLiteral("cam-list-c"));
        const QJsonObject b = cameraRecord(cloud_, QStringLiteral("cam-list-b"));
        QVERIFY(account.removeCamera(QStringLiteral("cam-quenta-01")));
        QVERIFY(account.addCamera(c, QStringLiteral("room-living")));
        QVERIFY(account.addCamera(b, QStringLiteral("room-garden")));
        QVERIFY(account.removeCamera(QStringLiteral("cam-v2-04")));
        QVERIFY(account.moveCamera(QStringLiteral("cam-vantrel-02"), QStringLiteral("room-garden")));
        poll(m);
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 5, 20000);
        // The move was the last edit yet is reported first. cam-quenta-01 was removed from the
        // account before cam-v2-04 but is reported after it, as it stands earlier in the manager's
        // list.
        QCOMPARE(log.events, (QStringList{"moved:cam-vantrel-02", "added:cam-list-c", "added:cam-list-b",
                                          "removed:cam-v2-04", "removed:cam-quenta-01"}));
        // Two added and two removed leave the size as it was.
        QCOMPARE(m.clientList().size(), before);

        stopAndWait(m, removed);
    }

    // A shared camera's room is the sharer's: not a move, but its other values still
    // reach its client.
    void sharedCameraStillUpdated()
    {
        auto &account = cloud_.server().account();
        const QJsonObject saved = account.snapshot();
        auto restore = qScopeGuard([&] { account.replace(saved); });
        VuCameraListMgr m(nullptr);
        QSignalSpy loaded(&m, &VuCameraListMgr::deviceListLoaded);
        QSignalSpy moved(&m, &VuCameraListMgr::cameraModed);
        QSignalSpy removed(&m, &VuCameraListMgr::cameraRemoved);
        m.start();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
        VuCameraClient *shared = m.findClient(QStringLiteral("cam-shared-03"));
        // The camera has to start offline, or the change to online below would prove nothing.
        QVERIFY(shared && shared->isShared() && !shared->isOnline());
        const QString room = shared->roomName();

        QVERIFY(account.moveCamera(QStringLiteral("cam-shared-03"), QStringLiteral("room-living")));
        QVERIFY(account.updateCamera(QStringLiteral("cam-shared-03"),
                                     QJsonObject{{"name", "Gate, renamed"}, {"isOnline", true}}));
        poll(m);
        settle(shared);
        QCOMPARE(shared->name(), QStringLiteral("Gate, renamed"));
        // One poll is enough to go online, while going offline takes two reports.
        QVERIFY(shared->isOnline());
        QCOMPARE(shared->roomName(), room);
        QCOMPARE(moved.count(), 0);

        stopAndWait(m, removed);
    }

    void firstLoadRetries_data()
    {
        QTest::addColumn<int>("faults");
        QTest::addColumn<bool>("fails");
        QTest::newRow("three failures tolerated") << 3 << false;
        QTest::newRow("fourth fails the start") << 4 << true;
    }
    void firstLoadRetries()
    {
        QFETCH(int, faults);
        QFETCH(bool, fails);
        // One room-list failure, then device-list failures: both kinds share the count.
        cloud_.fault(QJsonObject{{"path", "/homeroom/getroom"}, {"status", 500}, {"count", 1}});
        // With faults at 3 this makes 1 + 2 failures and the load still succeeds; at 4 it makes 1
        // + 3 and the start fails.
        cloud_.fault(QJsonObject{{"path", "/v2/home/device_list_page"}, {"status", 500}, {"count", faults - 1}});
        VuCameraListMgr m(nullptr);
        QSignalSpy loaded(&m, &VuCameraListMgr::deviceListLoaded);
        QSignalSpy failed(&m, &VuCameraListMgr::startFailed);
        m.start();
        // Exactly one of the two signals must come, so a start that both failed and loaded would
        // not pass.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() + failed.count() == 1, 30000);
        QCOMPARE(failed.count(), fails ? 1 : 0);
        // Nothing is removed in this test; the empty spy only satisfies stopAndWait(), which here
        // also covers stopping after a failed start.
        QSignalSpy none(&m, &VuCameraListMgr::cameraRemoved);
        stopAndWait(m, none);
    }

    void stopWithoutCameras()
    {
        VuCameraListMgr m(nullptr);
        QSignalSpy stopped(&m, &VuCameraListMgr::stopped);
        m.stop();
        // Checked without running the event loop: with no clients to wait for, stopped is emitted
        // inside stop() itself, even if start() was never called.
        QCOMPARE(stopped.count(), 1);
    }
};

KVO_TEST_MAIN(TestCameraList)
#include "tst_cameralist.moc"
