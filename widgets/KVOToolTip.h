#pragma once
#include "kvowidgets_global.h"

#include <QFrame>

class QLabel;
class QVBoxLayout;

// Dark rounded 240 x 63 frame with a title line and a word-wrapped content text.
// It has no showing logic of its own: its owner places, shows and hides it.
class KVOWIDGETS_EXPORT KVOToolTip : public QFrame
{
public:
    explicit KVOToolTip(QWidget *parent = nullptr);
    ~KVOToolTip() override;

    // Both accept rich text, which is how callers style them.
    void setTitle(const QString &title);
    void setContent(const QString &content);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_content = nullptr;
    QVBoxLayout *m_layout = nullptr;
};
