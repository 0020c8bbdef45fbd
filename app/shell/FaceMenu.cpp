#include "shell/FaceMenu.h"

#include <QBitmap>
#include <QAction>
#include <QCursor>
#include <QActionGroup>
#include <QCoreApplication>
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
    m_closeTimer->setSingleShot(true);
    m_closeTimer->setInterval(kCloseDelayMs);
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
    m_mainMenu->installEventFilter(this);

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
    m_languageMenu->installEventFilter(this);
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
    m_valueLabel->installEventFilter(this);

    m_titleLabel = new QLabel(m_mainMenu);
    m_titleLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->setObjectName(QStringLiteral("QLabelSelectedLanguage"));
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->resize(w, kRowHeight);
    m_titleLabel->setText(translated(QT_TRANSLATE_NOOP("FaceMenu", "QMenuLanguage")));
    m_titleLabel->installEventFilter(this);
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

bool FaceMenu::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_pointerInside = true;
        break;
    case QEvent::Leave:
        m_pointerInside = false;
        closeLater();
        break;
    case QEvent::MouseMove:
        if (watched == m_mainMenu) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
            for (SubMenuEntry *entry : qAsConst(m_subMenus)) {
                if (entry->hoverArea.contains(pos)) {
                    entry->subMenu->move(m_mainMenu->mapToGlobal(entry->hoverArea.topRight()));
                    if (!entry->subMenu->isVisible())
                        showOnTop(entry->subMenu);
                    entry->rowAction->setChecked(true);
                    entry->valueLabel->setStyleSheet(QLatin1String(kValueStyleActive));
                    entry->titleLabel->setStyleSheet(QLatin1String(kTitleStyleActive));
                } else {
                    entry->subMenu->close();
                    entry->rowAction->setChecked(false);
                    entry->valueLabel->setStyleSheet(QLatin1String(kValueStyleIdle));
                    entry->titleLabel->setStyleSheet(QLatin1String(kTitleStyleIdle));
                }
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FaceMenu::closeLater()
{
    if (m_closePending)
        return;
    m_closePending = true;
    m_closeTimer->start();
}

bool FaceMenu::pointerOverMenu() const
{
    // Where the pointer is now: a leave of a window that was hidden under it can come
    // late, after the menu opened again under a pointer resting on the badge.
    const QPoint at = QCursor::pos();
    const QWidget *badge = parentWidget();
    if (badge && badge->isVisible() && QRect(badge->mapToGlobal(QPoint(0, 0)), badge->size()).contains(at))
        return true;
    for (const QWidget *w : {static_cast<QWidget *>(m_mainMenu), static_cast<QWidget *>(m_languageMenu)})
        if (w->isVisible() && w->geometry().contains(at))
            return true;
    return false;
}

void FaceMenu::onCloseTimeout()
{
    if (!m_pointerInside && pointerOverMenu()) {
        // Still on the badge or the menu: look again later, so it closes once it leaves.
        m_closeTimer->start();
        return;
    }
    if (!m_pointerInside) {
        m_mainMenu->close();
        m_languageMenu->close();
        m_triangle->close();
        m_valueLabel->close();
        m_titleLabel->close();
        close();
    }
    m_closePending = false;
}

void FaceMenu::closeMenu()
{
    m_closeTimer->stop();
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
