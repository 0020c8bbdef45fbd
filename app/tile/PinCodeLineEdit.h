#pragma once
// One box of the PIN overlay: takes a single digit, shown as a dot.

#include <QLineEdit>

class PinCodeLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit PinCodeLineEdit(QWidget *parent = nullptr);

signals:
    // A digit arrived in the box.
    void textEntered(QString txt);
    // Backspace or Delete emptied the box.
    void textDeleted();

public slots:
    void onTextChanged(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
