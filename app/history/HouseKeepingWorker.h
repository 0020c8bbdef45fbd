#pragma once
// Hands a clip's segment run to whoever listens: GetEventVideo re-emits its arguments.

#include <QObject>
#include <QString>

class HouseKeepingWorker : public QObject
{
    Q_OBJECT
public:
    explicit HouseKeepingWorker(QObject *parent = nullptr);

public slots:
    void GetEventVideo(QString fullPath, QString fileId);

signals:
    void sig_GetEventVideo(QString fullPath, QString fileId);
};
