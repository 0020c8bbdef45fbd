/*
 * Steps through numbered image files on a timer that showEvent starts and hideEvent stops. The
 * frame index survives hiding, so playback resumes where it stopped; setImages returns it to 0.
 */
#include "VuAntimationWidget.h"

#include <QPixmap>
#include <QTimer>

VuAntimationWidget::VuAntimationWidget(QWidget *parent)
    : QLabel(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &VuAntimationWidget::onTimeOut);
}

VuAntimationWidget::~VuAntimationWidget() = default;

void VuAntimationWidget::setImages(const QString &prefix, const QString &suffix, int count, int intervalMs)
{
    m_prefix = prefix;
    m_suffix = suffix;
    m_count = count;
    m_intervalMs = intervalMs;
    m_frameIndex = 0;
}

void VuAntimationWidget::showEvent(QShowEvent *)
{
    // The first image appears one interval after showing, not at once.
    m_timer->start(m_intervalMs);
}

void VuAntimationWidget::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

void VuAntimationWidget::onTimeOut()
{
    if (m_count <= 0) {
        // Nothing to play: stop stepping, but stay visible.
        m_timer->stop();
        return;
    }
    // Files are numbered from 0: a count of 4 plays 0, 1, 2, 3, 0. The index advances before
    // loading, so an unreadable file is passed over.
    const int n = m_frameIndex % m_count;
    ++m_frameIndex;
    QPixmap frame(m_prefix + QString::number(n) + m_suffix);
    if (frame.isNull())
        return; // keep the frame shown before
    if (frame.size() != size())
        frame = frame.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    setPixmap(frame);
}
