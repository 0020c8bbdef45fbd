/*
 * Turns each slot call into one signal, emitted before the slot returns.
 */
#include "history/HouseKeepingWorker.h"

HouseKeepingWorker::HouseKeepingWorker(QObject *parent)
    : QObject(parent)
{
}

void HouseKeepingWorker::GetEventVideo(QString fullPath, QString fileId)
{
    emit sig_GetEventVideo(fullPath, fileId);
}
