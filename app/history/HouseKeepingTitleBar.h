#pragma once
// The 48-pixel title bar of the frameless event-history dialog: the camera's name, an
// online/offline badge and a close button; dragging the bar with any button moves the
// dialog.

#include <QFrame>
#include <QPoint>

class QLabel;
class QPushButton;

class HouseKeepingTitleBar : public QFrame
{
    Q_OBJECT
public:
    HouseKeepingTitleBar(QWidget *parent, QWidget *window);

    void setTitleText(const QString &text);
    void setFlagText(const QString &text);
    void setFlagStyleSheet(const QString &styleSheet);

signals:
    void closeButtonClicked();

private slots:
    void onButtonCloseClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QWidget *m_window = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_flag = nullptr;
    QPushButton *m_close = nullptr;
    bool m_pressed = false;
    QPoint m_pressPos;
};
