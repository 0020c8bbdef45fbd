#pragma once
// What lies under a waiting replay's panel in place of the video: the tile's last
// picture dimmed and marked with the time it was taken, or, without one, the failure
// card. It covers the video surface (the OpenGL one too) so that nothing looks live
// while the tile waits. GUI thread only.

#include <QDateTime>
#include <QPixmap>
#include <QWidget>

class ReplayBackdrop : public QWidget
{
    Q_OBJECT
public:
    explicit ReplayBackdrop(QWidget *parent = nullptr);

    // The picture and when it was shown; a null picture shows the failure card.
    void setPicture(const QPixmap &picture, const QDateTime &shownAt);
    bool hasPicture() const { return !m_picture.isNull(); }
    // "Last picture hh:mm:ss" (with the date when not today); empty without a picture.
    QString stampText() const;
    void retranslateUi() { update(); }
    // Where the waiting panel lies over this: the stamp and the failure mark keep clear
    // of it.
    void setPanelArea(const QRect &panel);
    // Where the stamp is drawn: the top-left corner, or below the panel where the panel
    // covers the corner (over the bar's place, whose bar shows only under the pointer).
    // Empty without a picture.
    QRect stampRect() const;
    static constexpr int kStampMargin = 10;

    // How far the picture is darkened (alpha of the black laid over it).
    static constexpr int kDimAlpha = 150;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    QDateTime m_shownAt;
    QRect m_panel;
    QPixmap m_card;
    QPixmap m_failIcon;
};
