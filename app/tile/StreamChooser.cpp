/*
 * Keeps one chosen value and shows its text on the button. A value comes from code through
 * setCurrentValue or from the menu through onActionTriggered; both store it and set the text
 * before the subclass's announce runs. buildMenu has to run before setCurrentValue, which needs a
 * first action to fall back on.
 */
#include "tile/StreamChooser.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPointer>

#include "core/FunctionTrace.h"
#include "core/Utility.h"

StreamChooser::StreamChooser(QWidget *parent, bool menuAbove)
    : QPushButton(parent), m_menuAbove(menuAbove)
{
    m_menu = new QMenu(this);
    setStyleSheet(readFileText(QStringLiteral(":/css/VideoQualitySwitcher.KVO.css")));
    connect(this, &QPushButton::clicked, this, &StreamChooser::showMenu);
}

// Not done in the base constructor, where the subclass's itemText cannot be called yet.
void StreamChooser::buildMenu()
{
    for (int i = 0; i < 3; ++i) {
        QAction *action = m_menu->addAction(itemText(i));
        connect(action, &QAction::triggered, this, &StreamChooser::onActionTriggered);
        m_actions.append(action);
    }
}

void StreamChooser::setCurrentValue(int value)
{
    FunctionTrace trace("StreamChooser::setCurrentValue");
    if (value == m_value)
        return;
    m_value = value;
    // The fallback is evaluated even when the index is valid, so the list must not be empty.
    setText(m_actions.value(valueToIndex(value), m_actions.first())->text());
    announce(value);
}

void StreamChooser::showMenu()
{
    FunctionTrace trace("StreamChooser::showMenu");
    emit beforePopup();
    QPoint at = mapToGlobal(QPoint(0, 0));
    // Up by the fixed menu height, or down by the button's own.
    at.ry() += m_menuAbove ? -kMenuHeight : height();
    // The menu runs its own loop; the tile may be deleted meanwhile (a camera that
    // left the list goes with a deferred delete, which that loop carries out).
    QPointer<StreamChooser> alive(this);
    m_menu->exec(at);
    if (!alive)
        return;
    emit afterPopup();
}

void StreamChooser::onActionTriggered()
{
    FunctionTrace trace("StreamChooser::onActionTriggered");
    auto *action = qobject_cast<QAction *>(sender());
    // An unknown sender gives index -1, which is raised to the first item.
    const int index = qMax(0, m_actions.indexOf(action));
    const int value = indexToValue(index);
    if (value == m_value)
        return;
    m_value = value;
    if (action)
        setText(action->text());
    announce(value);
}

void StreamChooser::changeEvent(QEvent *event)
{
    // A language change can come before buildMenu. Only texts are renewed here: the value stays
    // and nothing is announced.
    if (event->type() == QEvent::LanguageChange && !m_actions.isEmpty()) {
        for (int i = 0; i < m_actions.size(); ++i)
            m_actions[i]->setText(itemText(i));
        setText(m_actions.value(valueToIndex(m_value), m_actions.first())->text());
    }
    QPushButton::changeEvent(event);
}
