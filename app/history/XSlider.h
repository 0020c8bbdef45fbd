#pragma once
// The player's seek bar: a press jumps straight to the value under the pointer and a
// drag follows the pointer, instead of stepping by pages.

#include <QSlider>

class XSlider : public QSlider
{
    Q_OBJECT
public:
    explicit XSlider(QWidget *parent = nullptr);

    // The value at x pixels from the slider's left edge: the whole width spans the
    // range, clamped to it and rounded to the nearest whole value.
    int valueAt(int x) const;

    // Sent to the parent widget after each handled press and move.
    static constexpr int kPositionEvent = 1001;

signals:
    void sliderReleasedAt(int value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void notifyParent();

    bool m_pressed = false;
    int m_releasedValue = 0;
};
