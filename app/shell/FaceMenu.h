#pragma once
// The account menu under the user badge: settings entries, sign-out and a language
// row whose sub-menu opens on hover. Not a Qt pop-up: the main menu, the language
// menu and the arrow are frameless tool windows of the main window that this widget
// places, opens and raises itself, and an event filter follows the pointer over them.
// The keyboard reaches it through the badge, which keeps the focus while it is open.

#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QWidget>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTimer;

struct SubMenuEntry
{
    QRect hoverArea;  // the row, in main-menu coordinates
    QMenu *subMenu = nullptr;
    bool shown = false;
    QAction *rowAction = nullptr;
    QLabel *valueLabel = nullptr;
    QLabel *titleLabel = nullptr;
};

class FaceMenu : public QWidget
{
public:
    explicit FaceMenu(QWidget *parent);
    ~FaceMenu() override;

    void popup();
    // Opened from the badge by a key: the first entry is marked, and the menu stays
    // until a key or a click ends it, wherever the pointer is.
    void popupFromKeyboard();
    void closeLater();
    void closeMenu();
    void retranslateUi();
    bool isOpen() const;

    // A key pressed on the badge while the menu is open: arrows move, Enter or Space
    // chooses, Right and Left open and leave the languages, Escape closes. Whether the
    // key was the menu's.
    bool handleKey(int key);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QAction *actionManageRegions = nullptr;
    QAction *actionManageFiles = nullptr;
    QAction *actionManageDevices = nullptr;
    QAction *actionManageGeneral = nullptr;
    QAction *actionAbout = nullptr;
    QAction *actionLogout = nullptr;

    // For the main view and tests.
    QMenu *mainMenu() const { return m_mainMenu; }
    QMenu *languageMenu() const { return m_languageMenu; }
    QLabel *triangle() const { return m_triangle; }
    QLabel *valueLabel() const { return m_valueLabel; }
    QLabel *titleLabel() const { return m_titleLabel; }

private:
    void setupUi();
    void setEntryTexts();
    void onLanguageTriggered(QAction *action);
    void onCloseTimeout();
    void showOnTop(QWidget *menuWindow);
    bool pointerOverMenu() const;
    bool heldAt(const QPoint &global) const;
    void markRow(bool languageRowActive);
    void openLanguages();
    void moveActive(QMenu *menu, int step);

    QMenu *m_mainMenu = nullptr;
    QMenu *m_languageMenu = nullptr;
    QActionGroup *m_languageGroup = nullptr;
    QAction *m_languageRow = nullptr;
    QList<SubMenuEntry *> m_subMenus;
    QLabel *m_triangle = nullptr;
    QLabel *m_valueLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    bool m_closePending = false;
    bool m_heldByKeyboard = false;
    QPoint m_eventPos;               // the pointer as the program's last move showed it
    bool m_eventPosKnown = false;
    QElapsedTimer m_outside;         // running while the pointer is off the menu
    QTimer *m_closeTimer = nullptr;  // owned, so a deleted menu is never called
};
