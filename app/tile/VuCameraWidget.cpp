#include "tile/VuCameraWidget.h"

#include <QKeyEvent>
#include <QPainter>

#include "core/FunctionTrace.h"
#include "link/VuCameraClient.h"
#include "tile/RecordingCount.h"

VuCameraWidget::VuCameraWidget(VuCameraClient *client, QWidget *parent)
    : QLabel(parent)
    , m_client(client)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::VuCameraWidget"));
    setFocusPolicy(Qt::ClickFocus);
}

VuCameraWidget::~VuCameraWidget()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::~VuCameraWidget"));
    // The client may be gone by now: only the count is put right.
    if (m_recording)
        recordingCount = qMax(0, recordingCount - 1);
}

void VuCameraWidget::startRecording(const QString &filePath)
{
    if (m_recording)
        return;
    qInfo("camera %s: to record on", qUtf8Printable(m_client->did()));
    m_client->PlayVideoRecordOn(filePath);
    m_recording = true;
    ++recordingCount;
}

void VuCameraWidget::endRecording()
{
    if (!m_recording)
        return;
    qInfo("camera %s: to record off", qUtf8Printable(m_client->did()));
    m_client->PlayVideoRecordOff();
    m_recording = false;
    recordingCount = qMax(0, recordingCount - 1);
}

void VuCameraWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(QColor(200, 200, 200));
    const QRect bar(8, 0, width() - 16, 30);
    p.drawText(bar, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(m_client->name(), Qt::ElideRight, bar.width()));
}

void VuCameraWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        toggleFullScreen();
}

void VuCameraWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11 || (event->key() == Qt::Key_Escape && m_fullScreen)) {
        toggleFullScreen();
        return;
    }
    QLabel::keyPressEvent(event);
}

void VuCameraWidget::wheelEvent(QWheelEvent *)
{
}

void VuCameraWidget::toggleFullScreen()
{
    m_fullScreen = !m_fullScreen;
    if (m_fullScreen)
        emit enterFullscreen();
    else
        emit leaveFullscreen();
}
