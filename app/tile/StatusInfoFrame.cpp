/*
 * Lays a caption, with or without a running picture sequence, over the video. showText and
 * showBuffering set the buffering flag and pass their values to showInfo, which decides the
 * visible parts and the label's style. hideInfo is the common way out, for callers, for the
 * timeout and for the constructor, which leaves the frame hidden.
 */
#include "tile/StatusInfoFrame.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "ImagesLabel.h"
#include "core/FunctionTrace.h"

namespace {
// These sheets match by object name, so they depend on the names given in the constructor.
const char kFrameSheet[] = "QFrame#status_info_frame {                                 background: rgba(20,20,20,0); }";
const char kTextOnlyLabelSheet[] =
    "QLabel#p_label_info_ { background: rgba(20, 20, 20, 180); color: white; qproperty-alignment: AlignCenter;"
    " min-height: 32px; border-radius: 4px; border: 0px solid rgba(0, 0, 0, 255); }";
const char kWithImagesLabelSheet[] =
    "QLabel#p_label_info_ { background: rgba(20, 20, 20, 0); color: white; qproperty-alignment: AlignCenter;"
    " min-height: 32px; }";
} // namespace

StatusInfoFrame::StatusInfoFrame(QWidget *parent)
    : QFrame(parent)
{
    FunctionTrace trace("StatusInfoFrame::StatusInfoFrame");
    setObjectName(QStringLiteral("status_info_frame"));

    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("p_label_info_"));

    m_images = new ImagesLabel(this);
    m_images->setObjectName(QStringLiteral("p_imgs_label_"));
    m_images->setFixedSize(64, 64);
    // The pictures are scaled to the label, so fitHeight can shrink the animation by resizing the
    // label alone.
    m_images->setScaledContents(true);

    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &StatusInfoFrame::hideInfo);

    auto *column = new QVBoxLayout(this);
    // Close to the frame's edges: on a small tile every pixel of height counts.
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    column->addStretch();
    column->addWidget(m_images, 0, Qt::AlignCenter);
    column->addWidget(m_info, 0, Qt::AlignCenter);
    column->addStretch();

    hideInfo();
}

void StatusInfoFrame::fitHeight(int height)
{
    const int full = 64;
    const int margins = layout()->contentsMargins().top() + layout()->contentsMargins().bottom();
    // The 32 is the min-height the label's sheets give the caption. With margins of 4 and 4 and
    // spacing 2, a height of 90 leaves 90 - 8 - 34 = 48 for the picture; 60 would leave 18 and is
    // raised to 24; from 106 on it has its full 64.
    const int caption = 32 + layout()->spacing();
    const int side = qBound(24, height - margins - caption, full);
    if (m_images->width() != side)
        m_images->setFixedSize(side, side);
}

void StatusInfoFrame::showInfo(int timeout, const QString &text, int interval, const QString &prefix,
                               const QString &suffix, int count)
{
    FunctionTrace trace("StatusInfoFrame::showInfo");
    if (timeout > 0)
        m_hideTimer->start(timeout);

    if (text.isEmpty()) {
        m_info->hide();
    } else {
        m_info->setText(text);
        m_info->show();
    }

    // Without pictures the label draws its own dark plate; with them the plate is transparent and
    // only the text remains.
    if (count <= 0) {
        m_images->hide();
        setStyleSheet(QString::fromLatin1(kFrameSheet));
        m_info->setStyleSheet(QString::fromLatin1(kTextOnlyLabelSheet));
    } else {
        // This is the label's own show with four arguments; the plain show at the end makes the
        // whole frame visible.
        m_images->show(interval, prefix, suffix, count);
        setStyleSheet(QString::fromLatin1(kFrameSheet));
        m_info->setStyleSheet(QString::fromLatin1(kWithImagesLabelSheet));
    }
    show();
}

void StatusInfoFrame::showText(const QString &text)
{
    FunctionTrace trace("StatusInfoFrame::showText");
    m_buffering = false;
    showInfo(-1, text, 0, QString(), QString(), 0);
}

void StatusInfoFrame::showBuffering()
{
    FunctionTrace trace("StatusInfoFrame::showBuffering");
    m_buffering = true;
    // 26 pictures at 50 ms each make one round of 1.3 seconds. The negative timeout starts no hide
    // timer.
    showInfo(-1, QStringLiteral(" ") + tr("Buffering...") + QStringLiteral(" "), 50,
             QStringLiteral(":res/gif/state_sequencen_"), QStringLiteral(".png"), 26);
}

void StatusInfoFrame::hideInfo()
{
    FunctionTrace trace("StatusInfoFrame::hideInfo");
    m_info->hide();
    m_images->hide();
    // Stopped so that a timeout left from this overlay cannot hide the next one early.
    m_hideTimer->stop();
    hide();
}
