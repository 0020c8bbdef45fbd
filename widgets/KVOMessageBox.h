#pragma once
#include "kvowidgets_global.h"

#include <QFrame>

class QEventLoop;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// The library's modal message box. One box serves the whole process; it is reached
// through the static showMessage, which waits in the box's own event loop and
// answers true only for OK.
class KVOWIDGETS_EXPORT KVOMessageBox : public QFrame
{
public:
    ~KVOMessageBox() override;

    // Fills the process's box with title and text and waits for a button. The parent
    // is not used: the box is always a top-level dialog window. A call made while the
    // box is already waiting (from a timer or signal inside that wait) is refused with
    // a warning and returns false, leaving the waiting box as it is.
    static bool showMessage(const QString &title, const QString &text, QWidget *parent = nullptr);

    // Shows the box and waits; true when OK ended the wait.
    bool showMessage();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    explicit KVOMessageBox(QWidget *parent = nullptr);
    QFrame *createSeprateLine();
    void slotQPushButtonOKClicked();
    void slotQPushButtonCancelClicked();
    void slotQPushButtonCloseClicked();

    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QLabel *m_title = nullptr;
    QTextEdit *m_body = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    QEventLoop *m_eventLoop = nullptr;
};
