#pragma once
#include "KVOWidget.h"

#include <QDialog>
#include <QEventLoop>
#include <QPoint>

class QLabel;
class QPushButton;

// Large modal frameless dialog (1177 x 632): a title bar with a close button over a
// content area. It can be dragged by any point its children leave to it. showDialog
// runs the window's own event loop until the close button (or closing the window)
// ends it.
class KVOWIDGETS_EXPORT KVOChildWindow2 : public KVOWidget
{
    Q_OBJECT
public:
    explicit KVOChildWindow2(QWidget *parent = nullptr, int titleBarHeight = 45);
    ~KVOChildWindow2() override;

    void setTitle(const QString &title);
    // Fixes w to the content area's size and moves it into the content area; the
    // window owns it from then on.
    void setContent(QWidget *w);
    // Shows the window and waits; Accepted once the close button (or the system's
    // close) has ended it.
    QDialog::DialogCode showDialog();
    // The title label, for callers that restyle it.
    QLabel *getLabelTitle();

signals:
    void sig_KvoChildWindowsClose();

protected:
    QString getCSSUri() override;
    void changeEvent(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

    QWidget *createSeparator(QWidget *parent);
    void retranslateUi();
    void okButtonClickEventHandler();
    void cancelButtonClickEventHandler();
    void closeButtonClickEventHandler();

    QWidget *m_root = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_content = nullptr;
    QPushButton *m_closeButton = nullptr;
    QEventLoop m_eventLoop;
    int m_result = QDialog::Rejected;
    bool m_dragging = false;
    QPoint m_pressPos;
};
