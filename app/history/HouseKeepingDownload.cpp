// Saving the played clip as one mp4 file: every segment fetched into the clip's folder,
// a concat list written, the ffmpeg program joins them, a notice confirms the file.
#include "history/HouseKeepingWidget.h"

#include "cloud/DravoApi.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingParts.h"
#include "history/LoadingDialog.h"

#include "PhotoSnapshot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>

namespace {

// What ffmpeg's mp4 muxer writes first: a box of type "ftyp". A broken or cut-off join
// has none.
bool looksLikeMp4(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(8);
    return head.size() == 8 && head.mid(4) == "ftyp" && file.size() > 8;
}

} // namespace

QByteArray HouseKeepingWidget::concatListLine(const QString &path)
{
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QByteArray();
    // Inside single quotes the concat format takes a quote as '\''.
    QString quoted = path;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return "file '" + quoted.toLocal8Bit() + "'\r\n";
}

QString HouseKeepingWidget::ffmpegProgram()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/FFmpegBin/ffmpeg");
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return QStringLiteral("ffmpeg");
}

void HouseKeepingWidget::onDownLoadBtnClicked()
{
    // One download at a time: a second click would add to the running list.
    if (m_download || m_closing || m_current.fileId.isEmpty() || !m_playlist.valid)
        return;
    auto run = std::make_shared<DownloadRun>();
    run->fileId = m_current.fileId;
    run->date = QDateTime::fromMSecsSinceEpoch(m_current.createTime).date().toString(QStringLiteral("yyyyMMdd"));
    run->playlist = m_playlist;
    run->cameraName = m_info.name;
    run->thumbnail = m_current.thumbnailData;
    run->folder = clipFolder(run->date, run->fileId);
    m_lastSaved.clear();
    m_download = run;
    showDownloadWait();
    if (run->folder.isEmpty()) {
        m_download.reset();
        endDownloadWait();
        downloadFailed(*run, QStringLiteral("no segment folder"));
        return;
    }
    run->listPath = run->folder + QLatin1Char('/') + run->fileId + QStringLiteral(".bin");
    if (QFile::exists(run->listPath))
        QFile::remove(run->listPath);

    // The call emits once per segment and the object must outlive all of them, so it
    // is released here, not in the reply slot. Everything it reads is the run's own.
    auto *api = new DravoApi(this);
    run->request = api;
    connect(api, &DravoApi::eventM3u8PlayListReady, this, &HouseKeepingWidget::onGetEventM3u8PlayListFinished);
    api->getEventM3u8PlayListFileId(run->fileId, run->date, run->playlist, run->folder);
    api->deleteLater();
    endDownloadWait();
    if (m_download == run) {
        // Neither joined nor failed at the join: cancelled, or a segment missing.
        m_download.reset();
        if (run->cancelled) {
            QFile::remove(run->listPath);
            qInfo("download of clip %s cancelled after %d segments", qUtf8Printable(run->fileId), run->lines);
        } else if (!m_closing) {
            downloadFailed(*run, run->failure.isEmpty() ? QStringLiteral("the last segment did not arrive")
                                                        : run->failure);
        }
    }
    // A row chosen while the download ran plays now.
    if (m_selectionWaiting && !m_closing) {
        m_selectionWaiting = false;
        QMetaObject::invokeMethod(this, "onSelectionChanged", Qt::QueuedConnection);
    }
}

void HouseKeepingWidget::onGetEventM3u8PlayListFinished(int ret, QString fileId, QString date, QString path,
                                                        int index, int count)
{
    Q_UNUSED(fileId)
    Q_UNUSED(date)
    const std::shared_ptr<DownloadRun> run = m_download;
    if (m_closing || !run || run->cancelled || sender() != run->request)
        return;
    if (ret != 0) {
        run->ok = false;
        // Index 0 is the clip's key, fetched before any segment.
        if (run->failure.isEmpty())
            run->failure = index == 0 ? QStringLiteral("the clip key did not arrive (code %1)").arg(ret)
                                      : QStringLiteral("segment %1 of %2 failed (code %3)").arg(index).arg(count).arg(ret);
        onLoadEventFailed(ret);
        return;
    }
    const int percent = count > 0 ? int(double(index) / double(count) * 100.0) : 0;
    if (m_loading)
        m_loading->setTipText(tr("loading_dialog_tip") + QString::number(percent) + QStringLiteral("%"));

    const QByteArray line = concatListLine(path);
    if (line.isEmpty()) {
        qWarning("download: segment %d cannot go into the join list", index);
        run->ok = false;
    } else {
        QFile list(run->listPath);
        if (list.open(QIODevice::WriteOnly | QIODevice::Append) && list.write(line) == line.size())
            ++run->lines;
        else
            run->ok = false;
    }
    if (index == count)
        finishDownload(run, count);
}

void HouseKeepingWidget::finishDownload(const std::shared_ptr<DownloadRun> &run, int count)
{
    // The run ends here whatever comes; the notice's loop below must find it over.
    m_download.reset();
    if (!run->ok || run->lines != count) {
        downloadFailed(*run, QStringLiteral("%1 of %2 segments arrived").arg(run->lines).arg(count));
        return;
    }
    const QString listPath = run->listPath;
    const QString output = makeMediaFilePath(run->cameraName, QStringLiteral("mp4"));
    double seconds = 0;
    for (const M3u8Segment &segment : run->playlist.segments) {
        double s = 0;
        segmentSeconds(segment.extInf, &s);
        seconds += s;
    }
    // Copying takes a fraction of the clip's length; a long clip gets longer.
    const int limitMs = int(qMin(30000.0 + seconds * 1000.0, 3600000.0));

    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(ffmpegProgram(), {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                   QStringLiteral("0"), QStringLiteral("-i"), listPath, QStringLiteral("-c"),
                                   QStringLiteral("copy"), output});
    if (!ffmpeg.waitForStarted(30000)) {
        qInfo("start mp4 failed:%s", qUtf8Printable(ffmpeg.errorString()));
        QFile::remove(output);
        downloadFailed(*run, QStringLiteral("ffmpeg did not start"));
        return;
    }
    qInfo("start mp4 success");
    if (!ffmpeg.waitForFinished(limitMs)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        QFile::remove(output);
        downloadFailed(*run, QStringLiteral("ffmpeg did not finish within %1 ms").arg(limitMs));
        return;
    }
    const QByteArray said = ffmpeg.readAll().right(512);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || !looksLikeMp4(output)) {
        qWarning("download: ffmpeg exit %d: %s", ffmpeg.exitCode(), said.constData());
        // A join that broke off leaves a file under a normal clip name: it must not stay.
        QFile::remove(output);
        downloadFailed(*run, QStringLiteral("the join failed"));
        return;
    }

    QPixmap pixmap;
    const QImage thumbnail = QImage::fromData(run->thumbnail, "jpeg");
    if (!thumbnail.isNull())
        pixmap = QPixmap::fromImage(thumbnail);
    if (pixmap.isNull()) {
        qCritical("pixmap is null");
    } else {
        QPainter painter(&pixmap);
        painter.drawImage(QRect(pixmap.width() / 2 - 50, pixmap.height() / 2 - 50, 100, 100),
                          QImage(QString::fromLatin1(housekeeping::kAlarmPicture)));
    }
    m_lastSaved = output;
    auto *toast = new PhotoSnapshot(pixmap, tr("QLabelSavedTo"), this, this);
    toast->setObjectName(QStringLiteral("house_keeping_saved_toast_"));
    toast->setFolder(QFileInfo(output).absolutePath());
    emit loadEventComplete();
    toast->show();
}

void HouseKeepingWidget::downloadFailed(const DownloadRun &run, const QString &why)
{
    qWarning("download of clip %s failed: %s", qUtf8Printable(run.fileId), qUtf8Printable(why));
    if (!run.listPath.isEmpty())
        QFile::remove(run.listPath);
    m_lastSaved.clear();
    if (!m_loading)
        return;
    m_loading->setTipText(tr("download_failed_tip"));
    m_loading->show();
    hideWaitLater();
}

void HouseKeepingWidget::cancelDownload(const char *why)
{
    if (!m_download || m_download->cancelled)
        return;
    qInfo("download of clip %s: %s", qUtf8Printable(m_download->fileId), why);
    m_download->cancelled = true;
    if (m_download->request)
        m_download->request->cancelDownload();
}

void HouseKeepingWidget::onWaitRejected()
{
    cancelDownload("the wait was left");
    // The user may choose another event while the cancelled fetch winds down.
    if (m_download)
        endDownloadWait();
}
