// A tile's recording as its view shows it: the record buttons, the recording clock
// and the saved notice with how much of the file plays.

#include "tile/VuCameraWidgetUI.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "core/storage_paths.h"
#include "media/routines/kvomedia.h"
#include "tile/TileViewParts.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoPlayBackSpeedCombobox.h"
#include "tile/VideoSolutionCombobox.h"

namespace {
// Whole seconds a recording file plays, as the media reader finds it; 0 when it does not open.
int recordingSeconds(const QString &path)
{
    kvomp4_reader *reader = nullptr;
    int container = 0, video = 0, audio = 0, fps = 0, width = 0, height = 0, channels = 0, rate = 0, bitRate = 0;
    int64_t duration = 0;
    if (kvomp4_open_file(QFile::encodeName(path).constData(), &container, &video, &audio, &fps, &width, &height,
                         &channels, &rate, &bitRate, &duration, &reader) != KVOMP4_OK)
        return 0;
    kvomp4_close_file_for_open(reader);
    return duration > 0 ? int(duration / 1000000) : 0;
}
} // namespace

void VuCameraWidgetUI::onRecordBtnOnClicked()
{
    if (refusedWhileBuffering())
        return;
    beginRecording(makeMediaFilePath(m_nameLabel->text(), QStringLiteral("mp4")));
}

void VuCameraWidgetUI::beginRecording(const QString &path)
{
    if (m_recording)
        return;
    ++recordingCount;
    m_recording = true;
    m_recordOnBtn->hide();
    m_recordOffBtn->show();
    m_recordTimeLabel->setText(QStringLiteral("00:00:00"));
    m_recordTimeLabel->show();
    m_recordTimeLabel->raise();
    m_stopBtn->setEnabled(false);
    m_qualityCbx->setEnabled(false);
    m_speedCbx->setEnabled(false);
    m_timeline->setEnabled(false);
    m_recordPath = path;
    emit recordOnTriggered(m_recordPath);
}

void VuCameraWidgetUI::clickRecordOff()
{
    emit m_recordOffBtn->clicked(false);
}

void VuCameraWidgetUI::setRecordTime(int seconds)
{
    if (seconds >= 0 && m_recording) {
        m_recordTimeLabel->setText(formatDuration(seconds));
        m_recordTimeLabel->show();
        return;
    }
    m_recordTimeLabel->setText(QStringLiteral("00:00:00"));
    m_recordTimeLabel->hide();
}

QString VuCameraWidgetUI::formatDuration(int seconds)
{
    return ::formatDuration(seconds);
}

void VuCameraWidgetUI::onRecordBtnOffClicked()
{
    finishRecording(true);
}

void VuCameraWidgetUI::finishRecording(bool withToast)
{
    if (!m_recording && !withToast)
        return;
    // The count is shared by every tile: only a tile that was recording gives one back.
    if (m_recording && recordingCount > 0)
        --recordingCount;
    m_recording = false;
    m_recordOnBtn->show();
    m_recordOffBtn->hide();
    m_recordTimeLabel->setText(QStringLiteral("00:00:00"));
    m_recordTimeLabel->hide();
    m_stopBtn->setEnabled(true);
    m_qualityCbx->setEnabled(true);
    m_timeline->setEnabled(true);
    m_speedCbx->setEnabled(m_playbackStart != 0);
    m_savePath = m_recordPath;
    m_recordPath.clear();
    // The notice waits for the recorder's close result, which the client reports once
    // it has closed the file; its picture is the one shown now.
    m_awaitingSave = withToast;
    if (withToast) {
        m_savePicture = m_lastFrame;
        if (m_savePicture.isNull()) {
            qCritical("pixmap is null");
        } else {
            QPainter painter(&m_savePicture);
            painter.setPen(Qt::black);
            painter.drawImage(QRect(m_savePicture.width() / 2 - 400, m_savePicture.height() / 2 - 400, 800, 800),
                              QImage(QStringLiteral(":/res/btns/video.png")));
        }
    }
    emit recordOffTriggered();
}

void VuCameraWidgetUI::onRecordingClosed(int result)
{
    if (!m_awaitingSave)
        return;
    m_awaitingSave = false;
    const QPixmap picture = m_savePicture;
    m_savePicture = QPixmap();
    // Saved only when the recorder closed a file it had written: the client may have
    // refused the recording (not playing) or never got a picture into it. A file the
    // disk stopped taking keeps what was whole before: how long it plays is told.
    QString caption = tr("QLabelSavedToFail");
    if (result == KVOMP4_OK) {
        caption = tr("QLabelSavedTo");
    } else if (result == KVOMP4_OPEN_FAILED) {
        caption = tr("QLabelSavedToFailFolder");
    } else if (result == KVOMP4_NOTHING_KEPT) {
        caption = tr("QLabelSavedToFailDiskFull");
    } else if (!m_savePath.isEmpty() && QFileInfo(m_savePath).size() > 0) {
        const int seconds = recordingSeconds(m_savePath);
        if (seconds > 0)
            caption = tr("QLabelSavedToFailKept").arg(formatDuration(seconds));
    }
    const bool kept = !m_savePath.isEmpty() && (result == KVOMP4_OK || QFileInfo(m_savePath).size() > 0);
    showSnapshot(picture, caption, kept ? m_savePath : QString());
    qInfo("onRecordBtnOffClicked");
}
