#include "shell/FaceMenu.h"

#include <QBitmap>
#include <QAction>
#include <QCursor>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include "core/CountryList.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "core/Utility.h"

namespace {
constexpr int kRowHeight = 40;
constexpr int kCloseDelayMs = 200;
// While open, where the pointer is is looked at this often.
constexpr int kWatchMs = 50;
const char kTitleStyle[] = "color: rgba(255, 255, 255, 0.8);font-size: 12px;padding: 0 8px 0 8px;";
const char kTitleStyleActive[] = "color:#A8C0FF;font-size: 12px;padding: 0 8px 0 8px;";
const char kTitleStyleIdle[] = "color: rgba(255,255,255,0.8);font-size: 12px;padding: 0 8px 0 8px;";
const char kValueStyleActive[] = "color:#A8C0FF;";
const char kValueStyleIdle[] = "color: rgba(255,255,255,0.8);";

QString translated(const char *key)
{
    return QCoreApplication::translate("FaceMenu", key);
}
} // namespace

FaceMenu::FaceMenu(QWidget *parent)
    : QWidget(parent)
{
    FunctionTrace trace(QStringLiteral("FaceMenu::FaceMenu"));
    m_closeTimer = new QTimer(this);
    m_closeTimer->setInterval(kWatchMs);
    connect(m_closeTimer, &QTimer::timeout, this, [this] { onCloseTimeout(); });
    setupUi();
}

FaceMenu::~FaceMenu()
{
    qDeleteAll(m_subMenus);
}

void FaceMenu::setupUi()
{
    // Tool windows that no window manager manages (as Qt's own menus): a managed window
    // that does not take focus is stacked below the focused one, and one shown again
    // soon after it was hidden may stay unmapped. They never take the keyboard, so a
    // click on an entry leaves it with the main window (Escape in the question an entry
    // opens must still arrive). popup raises them every time.
    const Qt::WindowFlags windowFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint
                                        | Qt::WindowDoesNotAcceptFocus;
    setStyleSheet(readFileText(QStringLiteral(":/css/FaceMenu.KVO.css")));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags);
    // This widget only holds the others and paints nothing; unlike a layered window
    // elsewhere, an X11 window would still cover the screen, so it is never mapped.
    setAttribute(Qt::WA_DontShowOnScreen);

    m_mainMenu = new QMenu(this);
    m_mainMenu->setObjectName(QStringLiteral("QMenuMain"));
    m_mainMenu->setAttribute(Qt::WA_TranslucentBackground);
    m_mainMenu->setWindowFlags(windowFlags);
    m_mainMenu->setAttribute(Qt::WA_ShowWithoutActivating);

    m_mainMenu->addSeparator();
    m_languageRow = m_mainMenu->addAction(QString());
    m_languageRow->setCheckable(true);
    m_mainMenu->addSeparator();
    actionManageRegions = m_mainMenu->addAction(QString());
    m_mainMenu->addSeparator();
    actionManageFiles = m_mainMenu->addAction(QString());
    m_mainMenu->addSeparator();
    actionManageDevices = m_mainMenu->addAction(QString());
    m_mainMenu->addSeparator();
    actionManageGeneral = m_mainMenu->addAction(QString());
    m_mainMenu->addSeparator();
    actionAbout = m_mainMenu->addAction(QString());
    m_mainMenu->addSeparator();
    actionLogout = m_mainMenu->addAction(QString());
    setEntryTexts();

    // The menu must be polished with the sheet before its size hint means anything.
    m_mainMenu->ensurePolished();
    const int w = m_mainMenu->sizeHint().width();
    resize(m_mainMenu->sizeHint());

    m_languageMenu = new QMenu(this);
    m_languageMenu->setObjectName(QStringLiteral("QMenuLanguage"));
    m_languageMenu->setAttribute(Qt::WA_TranslucentBackground);
    m_languageMenu->setWindowFlags(windowFlags);
    m_languageMenu->setAttribute(Qt::WA_ShowWithoutActivating);
    m_languageGroup = new QActionGroup(this);

    LanguagePack *current = currentLanguagePack();
    for (LanguagePack *pack : languagePacks()) {
        QAction *action = m_languageMenu->addAction(pack->name);
        connect(action, &QAction::triggered, this, [this, action] { onLanguageTriggered(action); });
        action->setData(QVariant::fromValue(static_cast<void *>(pack)));
        action->setCheckable(true);
        m_languageGroup->addAction(action);
        if (pack == current)
            action->setChecked(true);
        m_languageMenu->addSeparator();
    }
    const QList<QAction *> entries = m_languageMenu->actions();
    if (!entries.isEmpty())
        m_languageMenu->removeAction(entries.last());

    m_triangle = new QLabel(m_mainMenu);
    m_triangle->setAttribute(Qt::WA_TranslucentBackground);
    m_triangle->setWindowFlags(windowFlags | Qt::WindowTransparentForInput);
    m_triangle->setAttribute(Qt::WA_ShowWithoutActivating);
    m_triangle->setObjectName(QStringLiteral("QLabelTriangle"));
    const QPixmap triangle(QStringLiteral(":/res/imgs/triangle.png"));
    m_triangle->setPixmap(triangle);
    m_triangle->setScaledContents(true);
    if (!triangle.isNull()) {
        // Its own shape, so no compositor is needed for the see-through corners.
        m_triangle->resize(triangle.size());
        m_triangle->setMask(triangle.mask());
    }

    // The two labels lie over the menu's top row. On X11 they are children of the
    // menu rather than windows of their own: a see-through window needs a compositor
    // there and would catch the pointer that the row below must see.
    m_valueLabel = new QLabel(m_mainMenu);
    m_valueLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_valueLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_valueLabel->setObjectName(QStringLiteral("QLabelSelectedLanguage"));
    m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_valueLabel->resize(w, kRowHeight);
    if (current)
        m_valueLabel->setText(QStringLiteral("%1 >").arg(current->name));

    m_titleLabel = new QLabel(m_mainMenu);
    m_titleLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->setObjectName(QStringLiteral("QLabelSelectedLanguage"));
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->resize(w, kRowHeight);
    m_titleLabel->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuLanguage")));
    m_titleLabel->setStyleSheet(QLatin1String(kTitleStyle));

    auto *entry = new SubMenuEntry;
    entry->hoverArea = QRect(0, 0, w + 5, kRowHeight);
    entry->subMenu = m_languageMenu;
    entry->shown = false;
    entry->rowAction = m_languageRow;
    entry->valueLabel = m_valueLabel;
    entry->titleLabel = m_titleLabel;
    m_subMenus << entry;
}

void FaceMenu::setEntryTexts()
{
    CountryInfo *country = currentCountry();
    // Each language sets the country after the word its own way ("Region (Germany)", "地区(德国)").
    const QString region = translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuManageRegions"));
    const QString countryName = country ? country->name : QString();
    actionManageRegions->setText(countryName.isEmpty()
                                     ? region
                                     : translated(QT_TRANSLATE_NOOP("FaceMenu", "%1(%2)")).arg(region, countryName));
    actionManageFiles->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuManageFiles")));
    actionManageDevices->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuManageDevices")));
    actionManageGeneral->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuManageGeneral")));
    actionAbout->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuAbout")));
    actionLogout->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuLogout")));
}

void FaceMenu::retranslateUi()
{
    setEntryTexts();
}

void FaceMenu::popup()
{
    FunctionTrace trace(QStringLiteral("FaceMenu::popup"));
    QWidget *badge = parentWidget();
    const bool wasOpen = isOpen();
    show();
    if (!badge)
        return;
    const int bx = badge->rect().bottomRight().x();
    const int by = badge->rect().bottomRight().y();
    m_triangle->move(badge->mapToGlobal(QPoint(bx - badge->width() / 2 - 5, by + 5)));
    m_mainMenu->move(badge->mapToGlobal(QPoint(bx - badge->width() / 2 - 160, by + 10)));
    m_valueLabel->move(0, 0);
    m_titleLabel->move(0, 0);
    m_valueLabel->show();
    m_titleLabel->show();
    m_valueLabel->raise();
    m_titleLabel->raise();
    showOnTop(m_mainMenu);
    showOnTop(m_triangle);
    if (!wasOpen) {
        // While open, every event of the program passes here first: the pointer over
        // the menu's windows, clicks elsewhere and the badge's keys.
        qApp->installEventFilter(this);
        m_outside.invalidate();
        m_eventPosKnown = false;
        m_closeTimer->start();
    }
}

void FaceMenu::popupFromKeyboard()
{
    popup();
    m_heldByKeyboard = true;
    m_mainMenu->setActiveAction(m_languageRow);
    markRow(true);
}

bool FaceMenu::isOpen() const
{
    return m_mainMenu->isVisible();
}

void FaceMenu::showOnTop(QWidget *menuWindow)
{
    // The main window may have been made again or raised since this window was last
    // shown (a tile's video surface, full screen, the first-run guide), and a window
    // shown again keeps its old place in the stack: it is raised each time.
    QWidget *badge = parentWidget();
    QWidget *top = badge ? badge->window() : nullptr;
    menuWindow->winId();
    if (top && top != this && top->windowHandle() && menuWindow->windowHandle())
        menuWindow->windowHandle()->setTransientParent(top->windowHandle());
    menuWindow->show();
    menuWindow->raise();
}

void FaceMenu::markRow(bool languageRowActive)
{
    for (SubMenuEntry *entry : qAsConst(m_subMenus)) {
        entry->rowAction->setChecked(languageRowActive);
        entry->valueLabel->setStyleSheet(QLatin1String(languageRowActive ? kValueStyleActive : kValueStyleIdle));
        entry->titleLabel->setStyleSheet(QLatin1String(languageRowActive ? kTitleStyleActive : kTitleStyleIdle));
    }
}

void FaceMenu::openLanguages()
{
    for (SubMenuEntry *entry : qAsConst(m_subMenus)) {
        entry->subMenu->move(m_mainMenu->mapToGlobal(entry->hoverArea.topRight()));
        if (!entry->subMenu->isVisible())
            showOnTop(entry->subMenu);
    }
}

bool FaceMenu::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *badge = parentWidget();
    switch (event->type()) {
    case QEvent::Enter:
        if (watched == m_mainMenu || watched == m_languageMenu) {
            m_eventPos = static_cast<QEnterEvent *>(event)->screenPos().toPoint();
            m_eventPosKnown = true;
        }
        break;
    case QEvent::Leave:
        if (watched == m_mainMenu || watched == m_languageMenu) {
            m_eventPosKnown = false;
            closeLater();
        }
        break;
    case QEvent::MouseMove:
        if (watched->isWidgetType()) {
            m_eventPos = static_cast<QMouseEvent *>(event)->globalPos();
            m_eventPosKnown = true;
        }
        if (watched == m_mainMenu) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
            for (SubMenuEntry *entry : qAsConst(m_subMenus)) {
                const bool onRow = entry->hoverArea.contains(pos);
                if (onRow)
                    openLanguages();
                else
                    entry->subMenu->close();
                markRow(onRow);
            }
        }
        break;
    case QEvent::MouseButtonPress: {
        // A click anywhere but on the menu's own windows closes it.
        auto *w = qobject_cast<QWidget *>(watched);
        QWidget *clickedWindow = w ? w->window() : nullptr;
        if (w && clickedWindow != m_mainMenu && clickedWindow != m_languageMenu && w != badge)
            closeMenu();
        break;
    }
    case QEvent::KeyPress:
        if (watched == badge && handleKey(static_cast<QKeyEvent *>(event)->key()))
            return true;
        break;
    case QEvent::FocusOut:
        // The keyboard's menu goes with the badge's focus (Tab, another window).
        if (watched == badge && m_heldByKeyboard)
            closeMenu();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FaceMenu::moveActive(QMenu *menu, int step)
{
    QList<QAction *> entries;
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->isVisible() && a->isEnabled())
            entries << a;
    if (entries.isEmpty())
        return;
    const int at = entries.indexOf(menu->activeAction());
    const int next = at < 0 ? (step > 0 ? 0 : entries.size() - 1) : (at + step + entries.size()) % entries.size();
    menu->setActiveAction(entries.at(next));
}

bool FaceMenu::handleKey(int key)
{
    if (!isOpen())
        return false;
    m_heldByKeyboard = true;
    const bool inLanguages = m_languageMenu->isVisible() && m_languageMenu->activeAction();
    QMenu *menu = inLanguages ? m_languageMenu : m_mainMenu;
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        moveActive(menu, key == Qt::Key_Down ? 1 : -1);
        if (!inLanguages) {
            const bool onRow = m_mainMenu->activeAction() == m_languageRow;
            if (!onRow)
                m_languageMenu->close();
            markRow(onRow);
        }
        return true;
    case Qt::Key_Right:
        if (!inLanguages && m_mainMenu->activeAction() == m_languageRow) {
            openLanguages();
            QAction *current = m_languageGroup->checkedAction();
            m_languageMenu->setActiveAction(current ? current : m_languageMenu->actions().value(0));
        }
        return true;
    case Qt::Key_Left:
        if (inLanguages) {
            m_languageMenu->setActiveAction(nullptr);
            m_languageMenu->close();
            m_mainMenu->setActiveAction(m_languageRow);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        QAction *chosen = menu->activeAction();
        if (!chosen)
            return true;
        if (chosen == m_languageRow) {
            handleKey(Qt::Key_Right);
        } else if (inLanguages) {
            chosen->trigger();
            handleKey(Qt::Key_Left);
        } else {
            // Closed first: an entry opens a dialog or a question with a loop of its own.
            closeMenu();
            chosen->trigger();
        }
        return true;
    }
    case Qt::Key_Escape:
        if (inLanguages) {
            handleKey(Qt::Key_Left);
        } else {
            closeMenu();
            if (parentWidget())
                parentWidget()->setFocus(Qt::OtherFocusReason);
        }
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        closeMenu();
        return false;
    default:
        return false;
    }
}

void FaceMenu::closeLater()
{
    // The watch runs while the menu is open; this only restarts the count.
    m_closePending = true;
    if (isOpen() && !m_closeTimer->isActive())
        m_closeTimer->start();
}

bool FaceMenu::pointerOverMenu() const
{
    // Where the X server has the pointer now, or where the program's last move showed
    // it (it lags behind on a busy machine, and is all that input made by the window
    // system alone gives). Counted enters and leaves cannot tell it: they arrive late,
    // the labels over the top row send their own, and a hidden menu's leave comes after
    // the menu has opened again.
    return heldAt(QCursor::pos()) || (m_eventPosKnown && heldAt(m_eventPos));
}

bool FaceMenu::heldAt(const QPoint &at) const
{
    const QWidget *badge = parentWidget();
    QRect held;
    if (badge && badge->isVisible()) {
        const QRect b(badge->mapToGlobal(QPoint(0, 0)), badge->size());
        held = b;
        if (m_mainMenu->isVisible()) {
            // The gap under the badge down to the menu, as wide as both, with the arrow in it.
            const QRect m = m_mainMenu->geometry();
            held |= QRect(QPoint(qMin(b.left(), m.left()), b.top()), QPoint(qMax(b.right(), m.right()), m.top()));
        }
    }
    if (held.contains(at))
        return true;
    for (const QWidget *w : {static_cast<QWidget *>(m_mainMenu), static_cast<QWidget *>(m_languageMenu)})
        if (w->isVisible() && w->geometry().contains(at))
            return true;
    return false;
}

void FaceMenu::onCloseTimeout()
{
    if (!isOpen()) {
        closeMenu();
        return;
    }
    if (m_heldByKeyboard || pointerOverMenu()) {
        m_outside.invalidate();
        return;
    }
    // Closed once the pointer has been off the badge, the gap and every menu window for
    // a moment (measured, as a busy machine runs this timer late).
    if (!m_outside.isValid())
        m_outside.start();
    else if (m_outside.elapsed() >= kCloseDelayMs)
        closeMenu();
}

void FaceMenu::closeMenu()
{
    m_closeTimer->stop();
    qApp->removeEventFilter(this);
    m_heldByKeyboard = false;
    m_outside.invalidate();
    m_mainMenu->setActiveAction(nullptr);
    m_languageMenu->setActiveAction(nullptr);
    m_mainMenu->close();
    m_languageMenu->close();
    m_triangle->close();
    m_valueLabel->close();
    m_titleLabel->close();
    close();
    m_closePending = false;
}

void FaceMenu::onLanguageTriggered(QAction *action)
{
    FunctionTrace trace(QStringLiteral("FaceMenu::onLanguageTriggered"));
    auto *pack = static_cast<LanguagePack *>(action->data().value<void *>());
    if (!pack)
        return;
    setLanguage(pack->id);
    installLanguagePack(pack);
    saveLocaleConfig();
    reloadCountryList(currentLanguage());
    m_valueLabel->setText(QStringLiteral("%1 >").arg(pack->name));
    m_titleLabel->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuLanguage")));
}
