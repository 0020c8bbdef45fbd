#include "ImagesLabel.h"

#include <QPixmap>
#include <QTimer>

ImagesLabel::ImagesLabel(QWidget *parent)
    : QLabel(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &ImagesLabel::onTimeOut);
}

ImagesLabel::~ImagesLabel() = default;

void ImagesLabel::show(int intervalMs, const QString &prefix, const QString &suffix, int count)
{
    m_prefix = prefix;
    m_suffix = suffix;
    m_count = count;
    m_frameIndex = 0;
    // The unnumbered picture stands until the first step; a missing one shows nothing.
    setPixmap(QPixmap(prefix + suffix));
    if (intervalMs < 1)
        m_timer->stop();
    else
        m_timer->start(intervalMs);
    QLabel::show();
}

void ImagesLabel::hide()
{
    m_timer->stop();
    QLabel::hide();
}

void ImagesLabel::onTimeOut()
{
    if (m_count <= 0) {
        hide();
        return;
    }
    const int n = m_frameIndex % m_count;
    ++m_frameIndex;
    // A frame that does not exist leaves the label empty for this step.
    setPixmap(QPixmap(m_prefix + QString::number(n) + m_suffix));
}
