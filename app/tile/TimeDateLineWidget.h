/*
 * Offers one button per recorded day plus Live, reports the chosen day through dateChanged and
 * follows the playing time through updateCurrentTimestamp. The owner grants the room with
 * setAvailableWidth.
 */
#pragma once
// The row of day buttons (and "Live") above the time ruler.

#include <QDate>
#include <QFrame>
#include <QVector>
#include <cstdint>

class QAbstractButton;
class QButtonGroup;
class QMouseEvent;

class TimeDateLineWidget : public QFrame
{
    Q_OBJECT
public:
    explicit TimeDateLineWidget(QWidget *parent = nullptr);
    ~TimeDateLineWidget() override;

    void setAvailableWidth(int width);
    // The width that shows one date button whole (the widest); 0 before any dates.
    int narrowestWidth() const;

    int scrollOffset() const { return m_scrollOffset; }
    int totalWidth() const { return m_totalWidth; }
    const QVector<QDate> &dates() const { return m_dates; }
    const QVector<QAbstractButton *> &buttons() const { return m_buttons; }
    int checkedId() const;

signals:
    // A null date asks for live view.
    void dateChanged(QDate date);

public slots:
    void updateDates(QVector<QDate> vec_date);
    void updateCurrentTimestamp(int timestamp, bool is_playback);
    void goLeft();
    void goRight();
    void onToggled(int id);
    void onBtnMousePressd(QMouseEvent *event);
    void onBtnMouseMoved(QMouseEvent *event);
    void updateBtns();
    void updateBtnsPos();
    void updateWidth();
    void ensureVisbile();

protected:
    void changeEvent(QEvent *event) override;

private:
    QAbstractButton *makeButton(int x, const QString &text);
    void step(int delta);
    void scrollIntoView(QAbstractButton *button);

    // Left edge of the first button: 0, or negative once the row is scrolled.
    int32_t m_scrollOffset = 0;
    int32_t m_totalWidth = 0;
    // Room granted by the owner; the strip is narrower when the row needs less.
    int32_t m_availableWidth = 0;
    // Screen x of the last press or drag event.
    int32_t m_pressX = 0;
    QButtonGroup *m_group = nullptr;
    // Ends with a null date for Live once updateDates has run.
    QVector<QDate> m_dates;
    QVector<QAbstractButton *> m_buttons;
};
