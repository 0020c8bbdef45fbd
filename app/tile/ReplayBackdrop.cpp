/*
 * Paints what covers the video while a replay waits. setPicture and setPanelArea store their
 * values and ask for a repaint; paintEvent then picks the failure card or the dimmed, stamped
 * picture. The stamp's text and place are worked out anew on each call, so a language change needs
 * no more than a repaint.
 */
#include "tile/ReplayBackdrop.h"

#include <QDate>
#include <QFontMetrics>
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
    // Compared with today at each call: a picture from 23:59:50 gains its date with the first
    // repaint after midnight.
    const QString format = m_shownAt.date() == QDate::currentDate() ? QStringLiteral("HH:mm:ss")
                                                                     : QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return tr("Last picture %1").arg(m_shownAt.toString(format));
}

namespace {
// Shared by stampRect and paintEvent, so that the box is measured in the font it is drawn with.
QFont stampFont(QFont font)
{
    font.setPixelSize(13);
    return font;
}
} // namespace

QRect ReplayBackdrop::stampRect() const
{
    const QString stamp = stampText();
    if (stamp.isEmpty())
        return QRect();
    // The padding makes the box 16 pixels wider and 8 taller than the words; only this size is
    // used.
    const QRect text = QFontMetrics(stampFont(font())).boundingRect(stamp).adjusted(-8, -4, 8, 4);
    QRect box(QPoint(kStampMargin, kStampMargin), text.size());
    // Under a panel whose bottom is 80, a box 24 high goes to 86 in a height of 200, but to 74 in
    // a height of 100, to stay inside. The outer qMax keeps it from leaving the top on a very low
    // tile.
    if (box.intersects(m_panel))
        box.moveTop(qMax(0, qMin(m_panel.bottom() + 6, height() - box.height() - 2)));
    return box;
}

void ReplayBackdrop::setPanelArea(const QRect &panel)
{
    if (panel == m_panel)
        return;
    m_panel = panel;
    update();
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
        // The mark only where the panel, which says what failed, leaves it room.
        const QRect icon(QPoint(area.width() - 40 - 12, 12), QSize(40, 40));
        if (!m_failIcon.isNull() && !icon.intersects(m_panel))
            p.drawPixmap(icon, m_failIcon);
        return;
    }
    p.fillRect(area, Qt::black);
    // The picture keeps its shape and the black fill shows beside it: 1920 x 1080 in 400 x 300
    // becomes 400 x 225, drawn 37 pixels down.
    const QPixmap scaled = m_picture.scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled);
    p.fillRect(area, QColor(0, 0, 0, kDimAlpha));

    const QRect box = stampRect();
    p.setFont(stampFont(font()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20, 200));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(QColor(255, 255, 255));
    p.drawText(box, Qt::AlignCenter, stampText());
}
