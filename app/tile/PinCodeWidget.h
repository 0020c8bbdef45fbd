#pragma once
// The four PIN boxes of a tile's PIN overlay. Digits go in strictly left to right,
// one box enabled at a time; the fourth digit reports the whole PIN. After too many
// wrong PINs the tile locks the boxes for a while.

#include <QString>
#include <QWidget>

class PinCodeLineEdit;

class PinCodeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PinCodeWidget(QWidget *parent = nullptr);

    // Empties the boxes and focuses the first one; nothing while locked.
    void reset();
    // Empties and disables every box for the given minutes.
    void lock(int minutes);
    void clearAndDisable();

    bool isLocked() const { return m_locked; }
    // Less height around the boxes, for a short tile.
    void setCompact(bool on);
    // Length of the lock's minute in milliseconds (60000); tests shorten it.
    void setMinuteLength(int ms) { m_minuteMs = ms; }

signals:
    void onPinCodeChanged(QString text);
    // The lock ended: the boxes take digits again.
    void unlocked();

public slots:
    void unlock();

private slots:
    void on_lineEditPin0_textEdited(const QString &text);
    void on_lineEditPin1_textEdited(const QString &text);
    void on_lineEditPin2_textEdited(const QString &text);
    void on_lineEditPin3_textEdited(const QString &text);
    void on_lineEditPin1_textDeleted();
    void on_lineEditPin2_textDeleted();
    void on_lineEditPin3_textDeleted();
    void on_lineEditPin0_selectionChanged();
    void on_lineEditPin1_selectionChanged();
    void on_lineEditPin2_selectionChanged();
    void on_lineEditPin3_selectionChanged();

private:
    void digitEntered(int box, const QString &text);
    void digitDeleted(int box);
    void keepSelected(int box);
    void enterBox(int box);

    QString m_pin;
    PinCodeLineEdit *m_boxes[4] = {};
    QWidget *m_inner = nullptr;
    bool m_locked = false;
    int m_minuteMs = 60000;
};
