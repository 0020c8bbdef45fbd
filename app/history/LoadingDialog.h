#pragma once
// The small "please wait" window laid over the event-history dialog's video area while
// a clip or an event list loads: an animated image, a tip line and a cancel button that
// stays hidden unless the user of the dialog shows it. It only displays.

#include <QDialog>

class QFrame;
class QLabel;
class QMovie;
class QPushButton;

class LoadingDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoadingDialog(QWidget *parent = nullptr);
    ~LoadingDialog() override;

    // An empty sheet is ignored: the tip keeps its style.
    void setTipStyleSheet(const QString &styleSheet);
    // Repaints at once, so the text shows before control returns to the event loop.
    void setTipText(const QString &text);
    // A smaller line under the tip, such as how to end the wait; empty hides it.
    void setHintText(const QString &text);
    void setCancelEnabled(bool enabled);
    void setCancelVisible(bool visible);
    // Centres the dialog on the widget, taking the widget's own position mapped through
    // the widget as the reference point; a null widget leaves the dialog where it is.
    void centerOn(QWidget *widget);

signals:
    void cancelWaiting();

public slots:
    void cancelBtnClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFrame *m_frame = nullptr;
    QMovie *m_movie = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_tip = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_cancel = nullptr;
};
