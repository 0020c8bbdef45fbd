#pragma once
// The program's thin layer over the TUTK SDK: process-wide start and end, and the three
// calls of the TUTK driver and its event thread (send an IO control, connect by id with
// a time limit, receive an IO control as JSON).

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QThread;
class QTimer;

// IO-control types the program sends or receives.
enum : unsigned {
    IOTYPE_USER_IPCAM_START = 0x01FF,
    IOTYPE_USER_IPCAM_STOP = 0x02FF,
    IOTYPE_USER_IPCAM_AUDIOSTART = 0x0300,
    IOTYPE_USER_IPCAM_AUDIOSTOP = 0x0301,
    IOTYPE_USER_IPCAM_RDT_START = 0x0200,       // start of the reliable-data channel
    IOTYPE_USER_IPCAM_SEND_META_STOP = 0x0201,
    IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ = 0x0320,
    IOTYPE_USER_IPCAM_SETSTREAMCTRL_RESP = 0x0321, // answer to a stream-control request
    IOTYPE_USER_IPCAM_PTZ_COMMAND = 0x1001,     // 16-byte pan/tilt command
    IOTYPE_USER_IPCAM_PLAYBACK_CTRL_REQ = 0xF001,
    IOTYPE_USER_IPCAM_PLAYBACK_CTRL_RESP = 0xF002,
    IOTYPE_USER_IPCAM_MOTOR_CTRL_REQ = 0xF005,
    IOTYPE_USER_IPCAM_MOTOR_CTRL_RESP = 0xF006,
};

class LibTutk {
public:
    static int initialize();
    static int deInitialize();
    static int sendIOCtrl(int avIndex, unsigned type, const QByteArray &payload);
    // Blocks until connected, failed or stopped by the time limit; -27 comes back as -13.
    static int connectByUID(const QString &uid, int sessionId, int timeoutSeconds);
    static int recvIOCtrl(int avIndex, unsigned *type, QJsonObject *data, unsigned timeout);
    // The receive half without the SDK: the text of a received payload as a JSON object.
    static bool parseIOCtrlPayload(const char *buffer, int received, QJsonObject *data);
};

// Stops one connect attempt when its time is up; lives on a timer thread of its own.
class DelayProcessHandler : public QObject {
    Q_OBJECT
public:
    DelayProcessHandler(int sessionId, int intervalMs, QThread *thread, QObject *parent = nullptr);

public slots:
    void onTimeout();

private:
    int sessionId_;
    QTimer *timer_;
};
