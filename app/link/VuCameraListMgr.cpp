/*
 * Turns the account's room and device lists into a set of camera clients and keeps it current.
 * Each round fetches the rooms first and the devices after them; the first device reply builds the
 * clients and starts the timer, and later replies are compared with the clients held. Clients
 * leave the set by being dropped from a listing or by stop, and are deleted only when they report
 * destroyed. The stopping flag makes late replies end without effect, and the last client's report
 * then lets stopped go out.
 */
#include "link/VuCameraListMgr.h"

#include "cloud/DravoApi.h"
#include "core/FunctionTrace.h"
#include "link/VuCameraClient.h"

#include <QSet>
#include <QTimer>

namespace {
const char *onOff(bool online) { return online ? "online" : "offline"; }
const char *pinText(bool set) { return set ? "enabled" : "disabled"; }
} // namespace

VuCameraListMgr::VuCameraListMgr(QObject *parent) : QObject(parent)
{
    retryCount = 0;
}

VuCameraListMgr::~VuCameraListMgr() = default;

// With firstLoad set, the next good device reply builds clients for its whole listing instead of
// comparing it with those held.
void VuCameraListMgr::start()
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::start"));
    pendingOffline.clear();
    firstLoad = true;
    getRoomList();
}

void VuCameraListMgr::stop()
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::stop"));
    // Set before anything else, so that a reply still on its way can neither make clients nor
    // start another request.
    stopping = true;
    if (pollTimer) {
        pollTimer->stop();
        pollTimer->disconnect();
        delete pollTimer;
        pollTimer = nullptr;
    }
    pendingOffline.clear();
    // With no client held, no destroyed report will come to trigger the signal, so it is sent
    // here. Otherwise onCameraClientDestroyed sends it; clients in removedClients are not asked to
    // go here, but they are waited for.
    if (clients.isEmpty() && removedClients.isEmpty()) {
        emit stopped();
        return;
    }
    // A client may report destroyed at once, and its slot edits the list: walk a copy.
    const QList<VuCameraClient *> copy = clients;
    for (VuCameraClient *c : copy)
        c->destroy();
}

// Searches the listed clients only: a camera listed again while its former client still sits in
// removedClients gets a new client.
VuCameraClient *VuCameraListMgr::findClient(const QString &did) const
{
    for (VuCameraClient *c : clients)
        if (c->did() == did)
            return c;
    return nullptr;
}

void VuCameraListMgr::getRoomList()
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::getRoomList"));
    auto *api = new DravoApi(this);
    connect(api, &DravoApi::getRoomListFinished, this, &VuCameraListMgr::onGetRoomListFinished);
    api->getRoomList();
}

void VuCameraListMgr::getDeviceList()
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::getDeviceList"));
    auto *api = new DravoApi(this);
    connect(api, &DravoApi::getDeviceListFinished, this, &VuCameraListMgr::onGetDeviceListFinished);
    api->getDeviceList(QString(), QString(), true, 0);
}

void VuCameraListMgr::onGetRoomListFinished(int ret, RoomList roomList)
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::onGetRoomListFinished"));
    // The request object is still emitting the signal that led here, so it is deleted later, from
    // the event loop.
    if (sender())
        sender()->deleteLater();
    if (stopping) {
        // A reply after stop would make clients nobody destroys.
        qInfo("room list reply ignored while stopping");
        return;
    }
    if (ret == 0) {
        // Stored before the device request, because the device reply looks up each camera's room
        // in it.
        rooms = roomList;
        getDeviceList();
        return;
    }
    // Once the first load is done a failed reply just ends the round, and the next timer tick
    // tries again.
    if (firstLoad) {
        // The count is shared with the device request. Failures with n = 0, 1 and 2 ask again and
        // n = 3 reports startFailed, so two failed room replies leave the device list a single
        // retry.
        const int n = retryCount++;
        if (n < 3)
            getRoomList();
        else
            emit startFailed(ret);
    }
}

void VuCameraListMgr::placeInRoom(VuCameraClient *client, const DravoCameraStat &camera)
{
    if (const Room *room = findRoomOfCamera(rooms, camera))
        client->setRoom(room->name, room->icon);
    else
        client->setRoom(QString(), QString());
}

VuCameraClient *VuCameraListMgr::makeClient(const DravoCameraStat &camera)
{
    // The client has no parent; onCameraClientDestroyed deletes it. Its room is set before it
    // joins the list, so slots that receive it can already read the room.
    auto *client = new VuCameraClient(camera);
    placeInRoom(client, camera);
    connect(client, &VuCameraClient::destroyed, this, &VuCameraListMgr::onCameraClientDestroyed);
    clients.append(client);
    return client;
}

void VuCameraListMgr::onGetDeviceListFinished(int ret, QList<DravoCameraStat> cameraList)
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::onGetDeviceListFinished"));
    if (sender())
        sender()->deleteLater();
    if (stopping) {
        qInfo("device list reply ignored while stopping");
        return;
    }
    if (ret != 0) {
        if (firstLoad) {
            const int n = retryCount++;
            if (n < 3)
                getDeviceList();
            else
                emit startFailed(ret);
        }
        return;
    }
    // A did listed twice keeps its first record.
    QList<DravoCameraStat> cameras;
    // Also serves the removal pass below: a client whose did is not in it has left the account's
    // listing.
    QSet<QString> seen;
    for (const DravoCameraStat &c : cameraList) {
        if (seen.contains(c.did)) {
            qWarning("camera %s listed twice, the later record ignored", qPrintable(c.did));
            continue;
        }
        seen.insert(c.did);
        cameras.append(c);
    }

    if (firstLoad) {
        firstLoad = false;
        for (const DravoCameraStat &camera : cameras) {
            VuCameraClient *client = makeClient(camera);
            qInfo("%s new, %s pincode:%s room:%s", qPrintable(camera.did), onOff(camera.isOnline),
                  pinText(camera.isSetPincode), qPrintable(client->roomName()));
        }
        // Sent even when the list is empty; polling starts either way, so cameras added to the
        // account later are still found.
        emit deviceListLoaded(clients);
        if (!pollTimer) {
            pollTimer = new QTimer(this);
            connect(pollTimer, &QTimer::timeout, this, &VuCameraListMgr::getRoomList);
            pollTimer->start(30000);
        }
        return;
    }

    const int oldCount = clients.size();
    for (const DravoCameraStat &camera : cameras) {
        VuCameraClient *client = findClient(camera.did);
        if (!client) {
            client = makeClient(camera);
            qInfo("camera %s added, %s  pincode:%s room:%s", qPrintable(camera.did), onOff(camera.isOnline),
                  pinText(camera.isSetPincode), qPrintable(client->roomName()));
            if (oldCount > 0)
                emit cameraAdded(client);
            continue;
        }
        // The first offline report for an online client is only noted, and a later one is passed
        // on. With polls 30 s apart, a camera found offline at one poll and still offline at the
        // next changes state at the second. The continue also leaves its room and other data
        // untouched in that round.
        if (client->isOnline() && !camera.isOnline) {
            if (pendingOffline.contains(camera.did)) {
                qWarning("changed online status for cam:%s", qPrintable(camera.did));
                client->setInfo(camera);
                pendingOffline.removeAll(camera.did);
            } else {
                qWarning("delay change online status for cam:%s", qPrintable(camera.did));
                pendingOffline.append(camera.did);
            }
            continue;
        }
        const Room *room = findRoomOfCamera(rooms, camera);
        const QString newName = room ? room->name : QString();
        const QString newIcon = room ? room->icon : QString();
        // A shared camera keeps the room it was given when its client was made.
        if (!client->isShared() && client->roomName() != newName) {
            Room old;
            old.name = client->roomName();
            old.icon = client->roomIcon();
            // Set before the signal, so a slot reads the new room from the client and the former
            // one from the argument.
            client->setRoom(newName, newIcon);
            qInfo("camera %s room moded, %s  pincode:%s room:%s", qPrintable(camera.did), onOff(camera.isOnline),
                  pinText(camera.isSetPincode), qPrintable(newName));
            qInfo("camera room changed..............%s to %s", qPrintable(old.name), qPrintable(newName));
            emit cameraModed(client, old);
        }
        client->setInfo(camera);
    }
    // Walked from the end, so that removeAt does not shift the entries still to be visited.
    for (int i = clients.size() - 1; i >= 0; --i) {
        VuCameraClient *client = clients.at(i);
        if (seen.contains(client->did()))
            continue;
        qInfo("camera %s removed", qPrintable(client->did()));
        clients.removeAt(i);
        // Still held, so that its destroyed report is recognised and stop waits for it.
        removedClients.append(client);
        emit cameraRemoved(client);
    }
    // Only a change between empty and not empty is announced as a whole. Going from 0 to 2 cameras
    // sends no cameraAdded but one list with both; going from 2 to 0 sends two cameraRemoved and
    // then an empty list.
    const int newCount = clients.size();
    if ((oldCount == 0 && newCount > 0) || (oldCount > 0 && newCount == 0))
        emit deviceListLoaded(clients);
}

void VuCameraListMgr::onCameraClientDestroyed()
{
    FunctionTrace trace(QStringLiteral("VuCameraListMgr::onCameraClientDestroyed"));
    auto *client = qobject_cast<VuCameraClient *>(sender());
    if (!client)
        return;
    const bool known = clients.removeAll(client) + removedClients.removeAll(client) > 0;
    if (!known)
        return; // a second report of the same client
    // The client is the sender of the signal being handled, so it must outlive this slot.
    client->deleteLater();
    // One stopped, once every client the manager held is gone.
    if (stopping && clients.isEmpty() && removedClients.isEmpty())
        emit stopped();
}
