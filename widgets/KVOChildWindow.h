#pragma once
#include "KVOWidget.h"

#include <QDialog>
#include <QEventLoop>

class QLabel;
class QPushButton;

// Small modal frameless dialog: title, content area and OK / Cancel buttons.
// showDialog runs the window's own event loop until a button (or closing the
// window) ends it.
class KVOWIDGETS_EXPORT KVOChildWindow : public KVOWidget
{
    Q_OBJECT
public:
    explicit KVOChildWindow(QWidget *parent = nullptr);
    ~KVOChildWindow() override;

    void setTitle(const QString &title);
    // Fixes w to the content area's size and moves it into the content area; the
    // window owns it from then on.
    void setContent(QWidget *w);
    // Shows the window and waits: Accepted after OK, Rejected after Cancel or when
    // the window is closed by other means.
    QDialog::DialogCode showDialog();

protected:
    QString getCSSUri() override;
    void changeEvent(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    QWidget *createSeparator(QWidget *parent);
    void retranslateUi();
    void okButtonClickEventHandler();
    void cancelButtonClickEventHandler();

    QWidget *m_root = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_content = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QEventLoop m_eventLoop;
    int m_result = QDialog::Rejected;
};
