#include "tile/ReplayBackdrop.h"

#include <QDate>
#include <QPainter>

ReplayBackdrop::ReplayBackdrop(QWidget *parent)
    : QWidget(parent)
    , m_card(QStringLiteral(":/res/imgs/cam_bg.png"))
    , m_failIcon(QStringLiteral(":/res/imgs/state_fail.png"))
{
    setObjectName(QStringLiteral("replay_backdrop_"));
    // Clicks go on to the tile (a double click toggles full screen as over the video).
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReplayBackdrop::setPicture(const QPixmap &picture, const QDateTime &shownAt)
{
    m_picture = picture;
    m_shownAt = shownAt;
    update();
}

QString ReplayBackdrop::stampText() const
{
    if (m_picture.isNull() || !m_shownAt.isValid())
        return QString();
    const QString format = m_shownAt.date() == QDate::currentDate() ? QStringLiteral("HH:mm:ss")
                                                                     : QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return tr("Last picture %1").arg(m_shownAt.toString(format));
}

void ReplayBackdrop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = rect();
    if (m_picture.isNull()) {
        // The failure card: the tile's own card background and the failure mark, the
        // panel above it says what failed.
        p.fillRect(area, QColor(40, 40, 40));
        if (!m_card.isNull())
            p.drawPixmap(area, m_card);
        p.fillRect(area, QColor(0, 0, 0, 90));
        if (!m_failIcon.isNull()) {
            const QSize icon(40, 40);
            p.drawPixmap(QRect(QPoint(area.width() - icon.width() - 12, 12), icon), m_failIcon);
        }
        return;
    }
    p.fillRect(area, Qt::black);
    const QPixmap scaled = m_picture.scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled);
    p.fillRect(area, QColor(0, 0, 0, kDimAlpha));

    const QString stamp = stampText();
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    const QFontMetrics fm(font);
    const QRect text = fm.boundingRect(stamp).adjusted(-8, -4, 8, 4);
    const QRect box(QPoint(10, 10), text.size());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20, 200));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(QColor(255, 255, 255));
    p.drawText(box, Qt::AlignCenter, stamp);
}
