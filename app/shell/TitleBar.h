#pragma once
// The title bar of the frameless main window: icon, title, a slot for the user panel
// and the window buttons. It moves the window when dragged and maximises it to the
// screen's available area on a double click; the window's own maximised state is
// never used.

#include <QFrame>
#include <QPoint>
#include <QSize>

class QLabel;
class QPushButton;

class TitleBar : public QFrame
{
    Q_OBJECT

public:
    TitleBar(QWidget *parent, QWidget *window);

    QWidget *userPanel() const { return m_userPanel; }
    void setTitleBarMode(int mode);
    int titleBarMode() const { return m_mode; }
    bool isMaximized() const { return m_maximized; }
    void retranslateUi();

signals:
    void minButtonClicked();
    void restoreButtonClicked();
    void maxButtonClicked();
    void closeButtonClicked();

public slots:
    void onButtonMinClicked();
    void onButtonRestoreClicked();
    void onButtonMaxClicked();
    void onButtonCloseClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *m_window = nullptr;
    int m_mode = 1;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_userPanel = nullptr;
    QPushButton *m_minButton = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_maxButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPoint m_savedPos;
    QSize m_savedSize;
    bool m_dragging = false;
    QPoint m_lastPointer;
    bool m_maximized = false;
};
