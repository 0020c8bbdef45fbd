#pragma once
// A see-through frame laid over a tile's video: either one line of text on a dark
// plate (the time under the pointer while the timeline is dragged) or the buffering
// animation with its caption.

#include <QFrame>

class ImagesLabel;
class QLabel;
class QTimer;

class StatusInfoFrame : public QFrame
{
    Q_OBJECT
public:
    explicit StatusInfoFrame(QWidget *parent = nullptr);

    // A timeout above 0 hides the overlay after that many milliseconds. An empty text
    // hides the line; a count above 0 plays prefix + n + suffix, n < count, one picture
    // every interval milliseconds.
    void showInfo(int timeout, const QString &text, int interval, const QString &prefix, const QString &suffix,
                  int count);
    void showText(const QString &text);
    void showBuffering();
    bool isBuffering() const { return m_buffering; }
    // The height the frame may take: on a small tile the picture draws in (never below
    // 24 pixels) so that the picture and its caption fit.
    void fitHeight(int height);

public slots:
    // Leaves the buffering flag as it is; showText clears it.
    void hideInfo();

private:
    QLabel *m_info = nullptr;
    ImagesLabel *m_images = nullptr;
    QTimer *m_hideTimer = nullptr;
    bool m_buffering = false;
};
