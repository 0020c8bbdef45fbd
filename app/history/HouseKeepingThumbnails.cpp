// Event thumbnails: one task per event on Qt's global pool fetches and decrypts the
// picture; the answer is put in front of the event's list entry on the GUI thread.
#include "history/HouseKeepingWidget.h"

#include "cloud/DravoApi.h"
#include "core/CrashStack.h"
#include "core/FunctionTrace.h"
#include "history/LoadingDialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QThread>
#include <QtConcurrent>

void HouseKeepingWidget::onLoadEventImg(int index, int count)
{
    const QJsonObject base{{"did", m_info.did},
                           {"segmentIv", QString::fromLatin1(QByteArray(16, '\0').toBase64())}};
    const QPointer<HouseKeepingWidget> guard(this);
    for (int i = index; i < index + count; ++i) {
        if (i >= m_events.size())
            break;
        const ListedEvent &event = m_events.at(i);
        if (!event.thumbnailData.isEmpty())
            continue;
        QJsonObject request = base;
        request.insert(QStringLiteral("stoId"), event.imgStoreId);
        m_imageTasks.append(QtConcurrent::run(QThreadPool::globalInstance(),
                                              &HouseKeepingWidget::GetEventImgWithImgStoreId, event.imgStoreId,
                                              request, m_imageCancel, guard));
    }
}

void HouseKeepingWidget::GetEventImgWithImgStoreId(QString imgStoreId, QJsonObject request,
                                                   std::shared_ptr<std::atomic<bool>> cancelled,
                                                   QPointer<HouseKeepingWidget> dialog)
{
    CrashStack::forThisThread();
    FunctionTrace trace(QStringLiteral("HouseKeepingWidget::GetEventImgWithImgStoreId"));
    if (cancelled->load())
        return;
    int ret = 1;
    QString id = imgStoreId;
    QByteArray bytes;
    {
        // Belongs to this pool thread and ends with the call.
        DravoApi api;
        QObject::connect(&api, &DravoApi::eventImgReady, [&](int r, QString fileId, QByteArray result) {
            ret = r;
            id = fileId;
            bytes = result;
        });
        api.getEventImgWithImgStoreId(imgStoreId, request);
    }
    if (cancelled->load())
        return;
    // The guard is only read on the GUI thread, where the dialog lives and dies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [cancelled, dialog, ret, id, bytes] {
            if (cancelled->load() || !dialog)
                return;
            dialog->onGetEventImgFinished(ret, id, bytes);
        },
        Qt::QueuedConnection);
}

void HouseKeepingWidget::onGetEventImgFinished(int ret, QString imgStoreId, QByteArray result)
{
    if (m_closing)
        return;
    // The task's request object ended with the task. This is called directly, not by
    // a signal: sender() would name whatever signal runs a slot further down the stack
    // (a segment run's request object), so it must not be released here.
    if (ret != 0 && m_download) {
        // The wait shows the download's progress; a thumbnail's failure does not take it.
        qInfo("thumbnail %s failed with %d during a download", qUtf8Printable(imgStoreId), ret);
        return;
    }
    if (ret != 0) {
        onLoadEventStart();
        onLoadEventFailed(ret);
        return;
    }
    const QImage image = QImage::fromData(result, "jpeg");
    if (image.isNull()) {
        qInfo("%s get img is null", imgStoreId.toLatin1().constData());
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    const QPixmap icon = pixmap.scaled(128, 72, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (int i = 0; i < m_events.size(); ++i) {
        if (m_events[i].imgStoreId != imgStoreId)
            continue;
        m_events[i].thumbnailData = result;
        if (QListWidgetItem *item = m_lwEvent->item(i))
            item->setIcon(QIcon(icon));
    }
}

void HouseKeepingWidget::cancelImageTasks()
{
    // Tasks not yet started do not run; those inside their cloud call see the flag
    // when it returns and answer nothing.
    m_imageCancel->store(true);
    for (QFuture<void> &task : m_imageTasks)
        if (task.isRunning())
            task.cancel();
    QThread::msleep(20);
    m_imageTasks.clear();
    m_imageCancel = std::make_shared<std::atomic<bool>>(false);
}
