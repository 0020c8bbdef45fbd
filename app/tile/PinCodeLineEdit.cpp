#include "tile/PinCodeLineEdit.h"

#include <QKeyEvent>

PinCodeLineEdit::PinCodeLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    // No menu, so nothing can be pasted; typing is cut to one character.
    setContextMenuPolicy(Qt::NoContextMenu);
    setMaxLength(1);
    setAlignment(Qt::AlignCenter);
    connect(this, &QLineEdit::textChanged, this, &PinCodeLineEdit::onTextChanged);
}

void PinCodeLineEdit::onTextChanged(const QString &text)
{
    bool digit = false;
    text.toInt(&digit, 10);
    if (digit)
        emit textEntered(text);
    else
        clear(); // a letter or sign never stays
}

void PinCodeLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        clear();
        emit textDeleted();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
