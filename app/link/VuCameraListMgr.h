/*
 * Declares the manager that owns the camera clients from their making until they report destroyed.
 * After start it works from network replies and a timer; stop ends the polling, and stopped tells
 * that no client is left.
 */
#pragma once
// Keeps the program's cameras in step with the account: one camera client per listed
// camera, a poll every 30 s, and signals for cameras added, removed and moved.

#include "cloud/CloudRecords.h"

#include <QList>
#include <QObject>
#include <QStringList>

class QTimer;
class VuCameraClient;

class VuCameraListMgr : public QObject {
    Q_OBJECT
public:
    explicit VuCameraListMgr(QObject *parent);
    ~VuCameraListMgr() override;

    void start();
    void stop();

    VuCameraClient *findClient(const QString &did) const;
    const QList<VuCameraClient *> &clientList() const { return clients; }

signals:
    // Sent when the retries of the first load are used up; failed polls later on do not send it.
    void startFailed(int ret);
    void deviceListLoaded(QList<VuCameraClient *> dev_lst);
    void cameraAdded(VuCameraClient *cam);
    void cameraRemoved(VuCameraClient *cam);
    void cameraModed(VuCameraClient *cam, Room OriRoom);
    void stopped();

private slots:
    void getRoomList();
    void getDeviceList();
    void onGetRoomListFinished(int ret, RoomList rooms);
    void onGetDeviceListFinished(int ret, QList<DravoCameraStat> cameras);
    void onCameraClientDestroyed();

private:
    VuCameraClient *makeClient(const DravoCameraStat &camera);
    void placeInRoom(VuCameraClient *client, const DravoCameraStat &camera);

    QList<VuCameraClient *> clients;
    // Clients no longer listed but not yet reported destroyed.
    QList<VuCameraClient *> removedClients;
    // Dids of cameras whose first offline report is being held back.
    QStringList pendingOffline;
    RoomList rooms;
    QTimer *pollTimer = nullptr;
    bool stopping = false;
    // Failed replies of the first load, room and device requests counted together.
    int retryCount = 0;
    bool firstLoad = true;
};

Q_DECLARE_METATYPE(Room)
