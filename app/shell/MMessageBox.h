#pragma once
// The shell's own question and notice box: a transparent child frame laid over a
// widget, covering it, with a dark panel centred in it. exec waits in a local event
// loop and returns 1 for OK (or Enter), 0 for Cancel, the close button or Escape.

#include <QFrame>

class QEventLoop;
class QLabel;
class QPushButton;
class QTextEdit;

class MMessageBox : public QFrame
{
    Q_OBJECT

public:
    explicit MMessageBox(QWidget *parent);
    ~MMessageBox() override;

    int exec(const QString &title, const QString &text, bool okOnly);
    // Whether the last exec was ended by the user (a button or a key), not by the
    // program quitting or the box going away.
    bool answered() const { return m_answered; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFrame *makeLine(QWidget *panel);
    void finish(int code);

    void fitBodyToText();

    QFrame *m_panel = nullptr;
    QLabel *m_head = nullptr;
    QTextEdit *m_body = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QEventLoop *m_loop = nullptr;  // set only while exec runs
    bool m_answered = false;
};
