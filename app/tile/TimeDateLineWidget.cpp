/*
 * Keeps a row of checkable buttons, one for each recorded day and a last one for live view, which
 * scrolls sideways when it is wider than its room. updateDates builds the row, updateWidth fits
 * it, and the arrows and drags shift it through m_scrollOffset. A button's id in m_group is also
 * its index in m_buttons and m_dates, so a click turns straight into the date sent. Only idClicked
 * is connected, so a button checked by code sends nothing by itself.
 */
#include "tile/TimeDateLineWidget.h"

#include "VuDateButton.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QEvent>
#include <QMouseEvent>

TimeDateLineWidget::TimeDateLineWidget(QWidget *parent) : QFrame(parent)
{
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, &TimeDateLineWidget::onToggled);
}

TimeDateLineWidget::~TimeDateLineWidget() = default;

int TimeDateLineWidget::checkedId() const
{
    return m_group->checkedId();
}

void TimeDateLineWidget::setAvailableWidth(int width)
{
    if (width < 0)
        return;
    m_availableWidth = width;
    updateWidth();
}

int TimeDateLineWidget::narrowestWidth() const
{
    int widest = 0;
    for (const QAbstractButton *button : m_buttons)
        widest = qMax(widest, button->width());
    return widest;
}

void TimeDateLineWidget::updateDates(QVector<QDate> vec_date)
{
    // The null date at the end stands for Live: that button's id is the null date's index, so a
    // click on it sends a null date.
    vec_date.append(QDate());
    // The same days again leave the buttons alone, and with them the checked day and the scroll
    // position.
    if (vec_date == m_dates)
        return;
    m_dates = std::move(vec_date);
    updateBtns();
    updateWidth();
}

QAbstractButton *TimeDateLineWidget::makeButton(int x, const QString &text)
{
    auto *button = new VuDateButton(this);
    connect(button, &VuDateButton::mousePressed, this, &TimeDateLineWidget::onBtnMousePressd);
    connect(button, &VuDateButton::mouseMoved, this, &TimeDateLineWidget::onBtnMouseMoved);
    button->setObjectName(QStringLiteral("btnDate"));
    button->show();
    button->setCheckable(true);
    button->move(x, 0);
    button->setText(text);
    // Shown before its text was set, so it took the size of an empty button.
    button->adjustSize();
    return button;
}

void TimeDateLineWidget::updateBtns()
{
    for (QAbstractButton *button : qAsConst(m_buttons)) {
        m_group->removeButton(button);
        delete button;
    }
    m_buttons.clear();

    int x = m_scrollOffset;
    m_totalWidth = 0;
    int id = 0;
    int tallest = 0;
    for (const QDate &date : qAsConst(m_dates)) {
        if (date.isNull())
            break;
        QAbstractButton *button = makeButton(x, date.toString(QStringLiteral(" MM/dd ")));
        m_group->addButton(button, id++);
        m_buttons.append(button);
        x += button->width();
        m_totalWidth += button->width();
        tallest = qMax(tallest, button->height());
    }
    QAbstractButton *live = makeButton(x, QStringLiteral(" ") + tr("Live") + QStringLiteral(" "));
    m_buttons.append(live);
    m_group->addButton(live, id);
    // A rebuild leaves Live checked; during playback updateCurrentTimestamp checks the day again.
    live->setChecked(true);
    m_totalWidth += live->width();
    tallest = qMax(tallest, live->height());
    setMinimumHeight(tallest);
}

void TimeDateLineWidget::updateBtnsPos()
{
    // The offset stays between width() - m_totalWidth and 0, so no gap opens at either end: with
    // 200 pixels for a row of 500, -400 becomes -300 and 20 becomes 0.
    if (m_scrollOffset > 0 || m_totalWidth <= width())
        m_scrollOffset = 0;
    if (m_totalWidth > width() && m_scrollOffset + m_totalWidth < width())
        m_scrollOffset = width() - m_totalWidth;
    int x = m_scrollOffset;
    for (QAbstractButton *button : qAsConst(m_buttons)) {
        button->move(x, 0);
        x = button->geometry().right() + 1;
    }
}

void TimeDateLineWidget::updateWidth()
{
    if (m_availableWidth < m_totalWidth) {
        setFixedWidth(m_availableWidth);
        ensureVisbile();
    } else {
        setFixedWidth(m_totalWidth);
        if (m_scrollOffset != 0) {
            m_scrollOffset = 0;
            updateBtns();
        }
    }
}

void TimeDateLineWidget::scrollIntoView(QAbstractButton *button)
{
    // QRect::right() is the last pixel inside, hence the + 1. A button ending at 240 in a strip of
    // 200 moves the row 40 to the left.
    const int right = button->geometry().right() + 1;
    if (right > width())
        m_scrollOffset += width() - right;
    if (button->x() < 0)
        m_scrollOffset -= button->x();
    updateBtnsPos();
}

void TimeDateLineWidget::ensureVisbile()
{
    if (m_buttons.isEmpty())
        return;
    QAbstractButton *checked = m_group->checkedButton();
    if (checked)
        scrollIntoView(checked);
}

void TimeDateLineWidget::step(int delta)
{
    if (m_buttons.isEmpty())
        return;
    // With three days and Live the ids are 0 to 3: a step right from 3 gives 4, which only scrolls
    // Live into view and sends no date.
    const int i = m_group->checkedId() + delta;
    QAbstractButton *taken;
    if (i < 0) {
        taken = m_buttons.first();
    } else if (i >= m_buttons.size()) {
        taken = m_buttons.last();
    } else {
        taken = m_buttons.at(i);
        taken->setChecked(true);
        onToggled(i);
    }
    scrollIntoView(taken);
}

void TimeDateLineWidget::goLeft()
{
    step(-1);
}

void TimeDateLineWidget::goRight()
{
    step(+1);
}

void TimeDateLineWidget::onToggled(int id)
{
    if (m_dates.isEmpty() || id < 0 || id >= m_dates.size())
        return;
    emit dateChanged(m_dates.at(id));
}

void TimeDateLineWidget::onBtnMousePressd(QMouseEvent *event)
{
    // Global, because the buttons move with the drag and a position inside one would shift under a
    // still pointer.
    m_pressX = event->globalX();
}

void TimeDateLineWidget::onBtnMouseMoved(QMouseEvent *event)
{
    // Only a held button drags; a passing pointer has no press to measure from.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Each event adds only the way since the one before: from 500 to 480 is -20. updateBtnsPos
    // then limits the sum.
    m_scrollOffset += event->globalX() - m_pressX;
    m_pressX = event->globalX();
    updateBtnsPos();
}

void TimeDateLineWidget::updateCurrentTimestamp(int timestamp, bool is_playback)
{
    if (m_buttons.isEmpty())
        return;
    if (!is_playback) {
        m_buttons.last()->setChecked(true);
        return;
    }
    const QDate day = QDateTime::fromSecsSinceEpoch(timestamp).date();
    // A day without recordings gives -1 and leaves the checked button as it is.
    const int index = m_dates.indexOf(day);
    if (index >= 0 && index != m_group->checkedId() && index < m_buttons.size())
        m_buttons.at(index)->setChecked(true);
}

void TimeDateLineWidget::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The word for Live may change its width, so the row is rebuilt first and then fitted.
    if (event->type() == QEvent::LanguageChange && !m_dates.isEmpty()) {
        updateBtns();
        updateWidth();
    }
}
