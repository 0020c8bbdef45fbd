#pragma once
// The grid-mode button of the title bar and its pop-up with the one, four, six and
// nine tile modes. The pop-up opens while the pointer rests on the button and is
// built anew for every opening.

#include <QLabel>
#include <QPushButton>

class QToolButton;
class ViewModeListWidget;

class ViewModeWidget : public QPushButton
{
    Q_OBJECT

public:
    explicit ViewModeWidget(QWidget *parent = nullptr);
    ~ViewModeWidget() override;

    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index, bool notify);

    // The window the pop-up is laid over (the main window).
    void setPopupParent(QWidget *parent) { m_popupParent = parent; }
    ViewModeListWidget *popup() const { return m_popup; }

signals:
    void currentIndexChanged(int index);

public slots:
    void closePopup();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_currentIndex = -1;
    QWidget *m_popupParent = nullptr;
    ViewModeListWidget *m_popup = nullptr;
};

class ViewModeListWidget : public QLabel
{
    Q_OBJECT

public:
    ViewModeListWidget(ViewModeWidget *owner, QWidget *parent);

    void showBelow();
    void hideLater();

signals:
    void onHide();

public slots:
    void onModeButtonClicked();
    void onHideTimeout();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setNormalIcons();
    static QIcon modeIcon(const QString &path);

    ViewModeWidget *m_owner = nullptr;
    QToolButton *m_one = nullptr;
    QToolButton *m_four = nullptr;
    QToolButton *m_six = nullptr;
    QToolButton *m_nine = nullptr;
    bool m_pointerOver = false;
};
