/*
 * Keeps a column of checkable buttons and reports the chosen one by signal. A named room's button
 * carries the room name as its object name; the fixed buttons have an empty one and are told apart
 * by their member pointers. The layout holds named rooms, default, shared, all and then a stretch,
 * and insert positions are computed from the button members, so members and layout must change
 * together. A click saves the choice in the user's section; restoreSelection() reads it back after
 * setRooms() and when a removal leaves nothing selected. Counts are remembered so that a language
 * change can rebuild the texts.
 */
#include "shell/RoomListBar.h"

#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>

#include "core/AccountStore.h"
#include "core/AppInfo.h"
#include "core/FunctionTrace.h"

namespace {
const QString kTypeKey = QStringLiteral("room_type");
const QString kNameKey = QStringLiteral("room_name");
// These four strings are the stored values of room_type: after a change to one, choices saved with
// the old string are no longer recognised and restoreSelection() takes its fallback order.
const QString kAll = QStringLiteral("all");
const QString kNamed = QStringLiteral("named");
const QString kDefault = QStringLiteral("default");
const QString kShared = QStringLiteral("shared");
// What the button's style keeps free beside its text, and the smallest size a name is
// set in before it is cut.
constexpr int kTextMargin = 6;
constexpr int kSmallestPx = 12;
} // namespace

RoomListBar::RoomListBar(QWidget *parent)
    : QFrame(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// The user id is asked for at each call, so reads and writes follow the account that is current at
// that moment.
QString RoomListBar::section() const
{
    return QStringLiteral("user_") + userId();
}

QToolButton *RoomListBar::makeButton(const QString &icon, const QString &text, const QString &objectName)
{
    auto *button = new QToolButton(this);
    button->setCheckable(true);
    button->setText(button->fontMetrics().elidedText(text, Qt::ElideRight, button->width()));
    button->setToolTip(text);
    button->setObjectName(objectName);
    QString path = QStringLiteral(":/res/rooms/%1_normal.png").arg(icon);
    // An empty or unknown icon name ends here too: the button then gets the default room's picture
    // instead of none.
    if (!QFile::exists(path))
        path = QStringLiteral(":/res/rooms/default_1_normal.png");
    button->setIcon(QIcon(path));
    button->setIconSize(QSize(30, 30));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    connect(button, &QToolButton::clicked, this, &RoomListBar::onRoomButtonClicked);
    return button;
}

QToolButton *RoomListBar::createRoomButton(const QString &icon, const QString &text, const QString &objectName)
{
    QToolButton *button = makeButton(icon, text, objectName);
    m_layout->addWidget(button, 0);
    return button;
}

QToolButton *RoomListBar::insertRoomButton(int index, const QString &icon, const QString &text,
                                           const QString &objectName)
{
    QToolButton *button = makeButton(icon, text, objectName);
    m_layout->insertWidget(index, button, 0);
    return button;
}

QToolButton *RoomListBar::insertFixedButton(int index, const QString &icon, const QString &text)
{
    return insertRoomButton(index, icon, text, QString());
}

// Expects a bar without buttons, since it appends and resets only the selection. It ends by
// emitting the signal of the restored room, so listeners must be connected before the call.
void RoomListBar::setRooms(const QStringList &names, const QStringList &icons, bool hasDefault, bool hasShared)
{
    FunctionTrace trace(QStringLiteral("RoomListBar::setRooms"));
    m_selected = nullptr;
    for (int j = 0; j < names.size(); ++j) {
        // The icon list may be shorter than the name list; the rooms left over get an empty icon
        // name and so the fallback picture.
        const QString icon = j < icons.size() ? icons.at(j) : QString();
        m_roomButtons << createRoomButton(icon, names.at(j), names.at(j));
    }
    int made = names.size();
    if (hasDefault) {
        m_defaultButton = createRoomButton(QStringLiteral("default_1"), tr("Default Room"), QString());
        ++made;
    }
    if (hasShared) {
        m_sharedButton = createRoomButton(QStringLiteral("share_1"), tr("Shared"), QString());
        ++made;
    }
    // All Rooms is only worth a button beside at least two others: one named room plus Default
    // Room gives made = 2 and a third button, a single room gives none.
    if (made > 1)
        m_allButton = createRoomButton(QStringLiteral("all_1"), tr("All Rooms"), QString());
    // The stretch comes last and keeps the buttons at the top; later inserts use indexes before
    // it.
    m_layout->addStretch(1);
    restoreSelection();
}

// Unchecks the old button by hand because the buttons are in no exclusive group. setChecked() does
// not emit clicked(), so onRoomButtonClicked() is not entered from here. Null clears the
// selection.
void RoomListBar::select(QToolButton *button)
{
    if (m_selected && m_selected != button)
        m_selected->setChecked(false);
    m_selected = button;
    if (button)
        button->setChecked(true);
}

// Selects the stored room if its button exists, otherwise the best substitute, and emits the
// matching signal. A substitute is not written back, so the stored choice survives until the user
// clicks another button. With no buttons at all nothing is selected or emitted.
void RoomListBar::restoreSelection()
{
    AppInfo &info = AppInfo::instance();
    const QString type = info.getString(section(), kTypeKey, kAll);
    if (type == kShared && m_sharedButton) {
        select(m_sharedButton);
        emit roomSharedSelected();
        return;
    }
    if (type == kDefault && m_defaultButton) {
        select(m_defaultButton);
        emit roomDefaultSelected();
        return;
    }
    if (type == kNamed && !m_roomButtons.isEmpty()) {
        // A stored name whose room is gone leads to the first named room, not to All Rooms.
        QToolButton *button = findRoomButton(info.getString(section(), kNameKey, QString()));
        if (!button)
            button = m_roomButtons.first();
        select(button);
        emit roomSelected(button->objectName());
        return;
    }
    // Reached for the stored type "all" and for types whose button is absent. Without an All Rooms
    // button there is normally just one other button, and the branches below find it.
    if (m_allButton) {
        select(m_allButton);
        emit roomAllSelected();
    } else if (m_roomButtons.isEmpty() && m_defaultButton) {
        select(m_defaultButton);
        emit roomDefaultSelected();
    } else if (m_roomButtons.isEmpty() && m_sharedButton) {
        select(m_sharedButton);
        emit roomSharedSelected();
    } else if (!m_roomButtons.isEmpty()) {
        select(m_roomButtons.first());
        emit roomSelected(m_roomButtons.first()->objectName());
    }
}

void RoomListBar::onRoomButtonClicked()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    if (button == m_selected) {
        // The click toggled it off; a selected room stays selected.
        button->setChecked(true);
        return;
    }
    // The selection changes before the signal goes out, so a listener asking selectedButton()
    // already sees the new one.
    select(button);

    QString type;
    if (button == m_allButton) {
        type = kAll;
        emit roomAllSelected();
    } else if (!button->objectName().isEmpty()) {
        // The name is tested before the two fixed pointers, and a button matching none of the
        // cases leaves the store untouched.
        type = kNamed;
        emit roomSelected(button->objectName());
    } else if (button == m_defaultButton) {
        type = kDefault;
        emit roomDefaultSelected();
    } else if (button == m_sharedButton) {
        type = kShared;
        emit roomSharedSelected();
    } else {
        return;
    }
    AppInfo &info = AppInfo::instance();
    // A missing entry reads as "all", so choosing All Rooms with nothing stored writes nothing.
    if (info.getString(section(), kTypeKey, kAll) != type)
        info.setString(section(), kTypeKey, type);
    // The name is left in the store when another type is chosen; it is read only while the type is
    // "named".
    if (type == kNamed)
        info.setString(section(), kNameKey, button->objectName());
}

// Repeats the signal of the current selection without changing or storing it, and stays silent
// when nothing is selected.
void RoomListBar::emitCurrentRoom()
{
    if (!m_selected)
        return;
    if (m_selected == m_allButton)
        emit roomAllSelected();
    else if (!m_selected->objectName().isEmpty())
        emit roomSelected(m_selected->objectName());
    else if (m_selected == m_defaultButton)
        emit roomDefaultSelected();
    else if (m_selected == m_sharedButton)
        emit roomSharedSelected();
}

QToolButton *RoomListBar::findRoomButton(const QString &name) const
{
    for (QToolButton *button : m_roomButtons) {
        if (button->objectName() == name)
            return button;
    }
    return nullptr;
}

// Leaves out All Rooms on purpose: the result is both the number that decides whether that button
// is needed and its index in the layout.
int RoomListBar::buttonCount() const
{
    return m_roomButtons.size() + (m_defaultButton ? 1 : 0) + (m_sharedButton ? 1 : 0);
}

bool RoomListBar::hasRoomButton(const QString &name, bool shared) const
{
    // A named room has its own button whether its cameras are shared or not.
    if (!name.isEmpty())
        return findRoomButton(name) != nullptr;
    return shared ? m_sharedButton != nullptr : m_defaultButton != nullptr;
}

// Adds a button only if the room has none yet and leaves the selection alone. The new button shows
// its plain text until counts are next set or the bar is retranslated.
void RoomListBar::addRoom(const QString &name, const QString &icon, bool shared)
{
    FunctionTrace trace(QStringLiteral("RoomListBar::addRoom"));
    if (name.isEmpty() && shared) {
        // With three named rooms and a default button the index is 3 + 1 = 4, which pushes All
        // Rooms from 4 to 5.
        if (!m_sharedButton)
            m_sharedButton = insertFixedButton(m_roomButtons.size() + (m_defaultButton ? 1 : 0),
                                               QStringLiteral("share_1"), tr("Shared"));
    } else if (name.isEmpty()) {
        if (!m_defaultButton)
            m_defaultButton = insertFixedButton(m_roomButtons.size(), QStringLiteral("default_1"),
                                                tr("Default Room"));
    } else if (!findRoomButton(name)) {
        m_roomButtons << insertRoomButton(m_roomButtons.size(), icon, name, name);
    }
    showAllButtonIfNeeded();
}

void RoomListBar::showAllButtonIfNeeded()
{
    const int count = buttonCount();
    if (!m_allButton && count >= 2)
        m_allButton = insertFixedButton(count, QStringLiteral("all_1"), tr("All Rooms"));
}

// Forgets the selection if it was this button, but the caller must clear its own pointer or list
// entry, as the button is about to go.
void RoomListBar::dropButton(QToolButton *button)
{
    if (!button)
        return;
    if (m_selected == button)
        m_selected = nullptr;
    // Out of the layout at once, so later insert positions stay right.
    m_layout->removeWidget(button);
    button->hide();
    // Deletion waits for the event loop, so a button removed by a listener during its own click is
    // still valid when onRoomButtonClicked() goes on to read its name.
    button->deleteLater();
}

void RoomListBar::removeRoom(const QString &name, bool shared)
{
    FunctionTrace trace(QStringLiteral("RoomListBar::removeRoom"));
    if (name.isEmpty()) {
        // A reference to the member itself, so that the assignment below clears the member and not
        // a copy.
        QToolButton *&fixed = shared ? m_sharedButton : m_defaultButton;
        dropButton(fixed);
        fixed = nullptr;
    } else if (QToolButton *button = findRoomButton(name)) {
        m_roomButtons.removeOne(button);
        dropButton(button);
    }
    // Must come before the selection is restored: otherwise All Rooms could be chosen and then
    // dropped. If it was itself selected, dropping it clears m_selected and the next step picks
    // the remaining button.
    hideAllButtonIfNeeded();
    if (!m_selected)
        restoreSelection();
}

void RoomListBar::hideAllButtonIfNeeded()
{
    if (m_allButton && buttonCount() <= 1) {
        dropButton(m_allButton);
        m_allButton = nullptr;
    }
}

QString RoomListBar::counterText(const QString &name, const RoomCount &count)
{
    // Online 2 of 5 gives "Hall(2/5)"; a total of 0, or more online than in total, counts as
    // unknown and gives "Hall(./.)". The three-argument arg() replaces in one pass, so a "%2"
    // inside a room name stays as it is.
    if (count.total > 0 && count.total >= count.online)
        return QStringLiteral("%1(%2/%3)").arg(name, QString::number(count.online), QString::number(count.total));
    return name + QStringLiteral("(./.)");
}

void RoomListBar::showCounter(QToolButton *button, const QString &name, const RoomCount &count)
{
    // The count is what the button is for: the name gives way to it, and the tool tip
    // keeps the whole text.
    const QString full = counterText(name, count);
    // Both forms of the text start with the name, so what follows it is the count.
    const QString counter = full.mid(name.size());
    // Font and maximum width may come from a style sheet, which has to be applied before they are
    // read.
    button->ensurePolished();
    // The size the style gives, kept from the first time: a smaller size set below
    // must not become the next start.
    static const char kStyleSize[] = "kvoStyleFontPx";
    if (!button->property(kStyleSize).isValid())
        button->setProperty(kStyleSize, button->font().pixelSize());
    const int stylePx = button->property(kStyleSize).toInt();
    // Unstyled buttons have no fixed width to fit.
    const int width = button->maximumWidth() < QWIDGETSIZE_MAX ? button->maximumWidth() : INT_MAX / 2;
    // A name a little too long for the style's size shows whole in a slightly smaller
    // one (down to 12 px); only a longer one is cut.
    const int textRoom = width - kTextMargin;
    // If no size fits, px keeps the style's size and the name is cut at that size, not at 12. A
    // style size of 14 tries 14, 13 and 12; one of 11 tries only 11. A font set in points reports
    // -1 and skips the search.
    int px = stylePx;
    if (stylePx > 0) {
        for (int p = stylePx; p >= qMin(stylePx, kSmallestPx); --p) {
            QFont f = button->font();
            f.setPixelSize(p);
            if (QFontMetrics(f).horizontalAdvance(full) <= textRoom) {
                px = p;
                break;
            }
        }
    }
    // An empty sheet takes back a smaller size set for an earlier, longer text.
    button->setStyleSheet(px != stylePx ? QStringLiteral("font-size: %1px;").arg(px) : QString());
    QFont font = button->font();
    if (px > 0)
        font.setPixelSize(px);
    const QFontMetrics metrics(font);
    // The style shortens a text wider than the button in its middle, which would take
    // the count: the name is cut to fit the same width first.
    const int room = qMax(0, textRoom - metrics.horizontalAdvance(counter));
    button->setText(metrics.elidedText(name, Qt::ElideRight, room) + counter);
    button->setToolTip(full);
}

// Counts for names without a button are kept but not shown.
void RoomListBar::setRoomCounts(const QList<RoomCount> &counts)
{
    m_roomCounts = counts;
    for (const RoomCount &count : counts) {
        if (QToolButton *button = findRoomButton(count.name)) {
            showCounter(button, count.name, count);
        }
    }
}

void RoomListBar::setDefaultRoomCounts(const RoomCount &count)
{
    m_defaultCount = count;
    if (m_defaultButton) {
        showCounter(m_defaultButton, tr("Default Room"), count);
    }
}

void RoomListBar::setSharedCounts(const RoomCount &count)
{
    m_sharedCount = count;
    if (m_sharedButton) {
        showCounter(m_sharedButton, tr("Shared"), count);
    }
}

void RoomListBar::setAllRoomsCounts(const RoomCount &count)
{
    m_allCount = count;
    if (m_allButton) {
        showCounter(m_allButton, tr("All Rooms"), count);
    }
}

void RoomListBar::retranslateUi()
{
    // Copies are passed because each setter assigns its argument to the very member it would
    // otherwise refer to.
    setRoomCounts(QList<RoomCount>(m_roomCounts));
    setDefaultRoomCounts(RoomCount(m_defaultCount));
    setSharedCounts(RoomCount(m_sharedCount));
    setAllRoomsCounts(RoomCount(m_allCount));
}

void RoomListBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        return;
    }
    QFrame::changeEvent(event);
}
