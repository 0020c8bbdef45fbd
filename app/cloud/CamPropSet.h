#pragma once
// A camera's state as read through the cloud's device RPC.

#include <QMetaType>
#include <QString>

struct CamPropSet {
    int light = 0;
    QString motion_record;
    int flip = 0;
    int watermark = 0;
    int sdcard_status = 0;
    int power = 1; // 1 on, 2 asleep
    int wdr = 0;
    int night_mode = 0;
    bool max_client = false;
    QString mac;
};

// "on" 1, "off" 2, anything else 0.
int parseOnOff(const QString &text);

Q_DECLARE_METATYPE(CamPropSet)
