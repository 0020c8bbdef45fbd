/*
 * Collects a four-digit PIN one box at a time. A digit comes from its box's textEntered through a
 * numbered slot to digitEntered, which stores it in m_pin and opens the next box, or after the
 * fourth reports the PIN. Backspace takes the same kind of route to digitDeleted, one box back.
 * lock sets m_locked, which turns reset into a no-op until unlock, called by a timer or from
 * outside, clears it.
 */
#include "tile/PinCodeWidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>

#include <climits>

#include "core/FunctionTrace.h"
#include "tile/PinCodeLineEdit.h"

PinCodeWidget::PinCodeWidget(QWidget *parent)
    : QWidget(parent)
{
    FunctionTrace trace("PinCodeWidget::PinCodeWidget");
    auto *inner = new QWidget(this);
    m_inner = inner;
    inner->setFixedSize(280, 90);
    auto *row = new QHBoxLayout(inner);
    for (int i = 0; i < 4; ++i) {
        m_boxes[i] = new PinCodeLineEdit(inner);
        m_boxes[i]->setObjectName(QStringLiteral("lineEditPin%1").arg(i));
        row->addWidget(m_boxes[i]);
    }
    auto *grid = new QGridLayout(this);
    grid->addWidget(inner);

    // The slots have Qt's on_object_signal names but are connected by hand. A call to
    // connectSlotsByName would tie them to the line edit's own textEdited as well, and each digit
    // would be handled twice.
    connect(m_boxes[0], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin0_textEdited);
    connect(m_boxes[1], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin1_textEdited);
    connect(m_boxes[2], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin2_textEdited);
    connect(m_boxes[3], &PinCodeLineEdit::textEntered, this, &PinCodeWidget::on_lineEditPin3_textEdited);
    // Backspace in the first box only empties it.
    connect(m_boxes[1], &PinCodeLineEdit::textDeleted, this, &PinCodeWidget::on_lineEditPin1_textDeleted);
    connect(m_boxes[2], &PinCodeLineEdit::textDeleted, this, &PinCodeWidget::on_lineEditPin2_textDeleted);
    connect(m_boxes[3], &PinCodeLineEdit::textDeleted, this, &PinCodeWidget::on_lineEditPin3_textDeleted);
    connect(m_boxes[0], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin0_selectionChanged);
    connect(m_boxes[1], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin1_selectionChanged);
    connect(m_boxes[2], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin2_selectionChanged);
    connect(m_boxes[3], &QLineEdit::selectionChanged, this, &PinCodeWidget::on_lineEditPin3_selectionChanged);

    reset();
}

void PinCodeWidget::setCompact(bool on)
{
    // The inner widget's own height serves as the state. Compact leaves the boxes 60 - 2 * 4 = 52
    // pixels of height, the normal size 90 - 2 * 9 = 72.
    const int height = on ? 60 : 90;
    if (m_inner->height() == height)
        return;
    m_inner->setFixedSize(280, height);
    m_inner->layout()->setContentsMargins(9, on ? 4 : 9, 9, on ? 4 : 9);
}

void PinCodeWidget::reset()
{
    FunctionTrace trace("PinCodeWidget::reset");
    if (m_locked)
        return;
    // Clearing a box sends no textEntered, so this does not run into digitEntered. m_pin keeps its
    // old characters: entry restarts at the first box, and every place is overwritten before the
    // fourth digit reports.
    for (PinCodeLineEdit *box : m_boxes) {
        box->clear();
        box->setEnabled(false);
    }
    m_boxes[0]->setEnabled(true);
    m_boxes[0]->setFocus();
}

void PinCodeWidget::lock(int minutes)
{
    FunctionTrace trace("PinCodeWidget::lock");
    m_locked = true;
    clearAndDisable();
    // Multiplied in 64 bits and capped, because singleShot takes an int: 5 minutes give 300000 ms,
    // while 35792 minutes would pass INT_MAX. A negative count becomes 0 and unlocks on the next
    // pass of the event loop.
    const qint64 ms = qBound<qint64>(0, qint64(minutes) * m_minuteMs, INT_MAX);
    QTimer::singleShot(int(ms), this, &PinCodeWidget::unlock);
}

void PinCodeWidget::unlock()
{
    FunctionTrace trace("PinCodeWidget::unlock");
    const bool was = m_locked;
    // Cleared before reset, which returns at once while the boxes are locked. Without a lock the
    // boxes are still emptied, but unlocked is not emitted.
    m_locked = false;
    reset();
    if (was)
        emit unlocked();
}

void PinCodeWidget::clearAndDisable()
{
    FunctionTrace trace("PinCodeWidget::clearAndDisable");
    for (PinCodeLineEdit *box : m_boxes) {
        box->clear();
        box->setEnabled(false);
    }
}

void PinCodeWidget::on_lineEditPin0_textEdited(const QString &text) { digitEntered(0, text); }
void PinCodeWidget::on_lineEditPin1_textEdited(const QString &text) { digitEntered(1, text); }
void PinCodeWidget::on_lineEditPin2_textEdited(const QString &text) { digitEntered(2, text); }
void PinCodeWidget::on_lineEditPin3_textEdited(const QString &text) { digitEntered(3, text); }
void PinCodeWidget::on_lineEditPin1_textDeleted() { digitDeleted(1); }
void PinCodeWidget::on_lineEditPin2_textDeleted() { digitDeleted(2); }
void PinCodeWidget::on_lineEditPin3_textDeleted() { digitDeleted(3); }
void PinCodeWidget::on_lineEditPin0_selectionChanged() { keepSelected(0); }
void PinCodeWidget::on_lineEditPin1_selectionChanged() { keepSelected(1); }
void PinCodeWidget::on_lineEditPin2_selectionChanged() { keepSelected(2); }
void PinCodeWidget::on_lineEditPin3_selectionChanged() { keepSelected(3); }

void PinCodeWidget::digitEntered(int box, const QString &text)
{
    FunctionTrace trace("PinCodeWidget::digitEntered");
    if (text.isEmpty())
        return;
    // Pads with blanks until the index exists: the first digit finds size 0, one blank is added,
    // then replaced.
    while (m_pin.size() <= box)
        m_pin.append(QLatin1Char(' '));
    m_pin[box] = text.at(0);
    if (box < 3) {
        m_boxes[box]->setEnabled(false);
        enterBox(box + 1);
    } else {
        // The fourth box stays enabled, so the receiver has to call reset or lock to end this
        // entry.
        emit onPinCodeChanged(m_pin.left(4));
    }
}

// Called for boxes 1 to 3, so box - 1 is at least 0. The digit in the box before stays and is
// selected.
void PinCodeWidget::digitDeleted(int box)
{
    FunctionTrace trace("PinCodeWidget::digitDeleted");
    m_boxes[box]->setEnabled(false);
    enterBox(box - 1);
}

void PinCodeWidget::enterBox(int box)
{
    // Enabled first, since a disabled widget takes no focus. Selecting lets the next key replace
    // the digit, which the length limit of 1 would otherwise refuse.
    m_boxes[box]->setEnabled(true);
    m_boxes[box]->setFocus();
    m_boxes[box]->selectAll();
}

// selectAll changes the selection and so comes back here; the test for selected text ends that
// second call.
void PinCodeWidget::keepSelected(int box)
{
    PinCodeLineEdit *edit = m_boxes[box];
    // A focused digit always shows selected, so the next key replaces it.
    if (!edit->hasSelectedText() && edit->hasFocus() && !edit->text().isEmpty())
        edit->selectAll();
}
