#pragma once
// A small button on the tile's bottom bar that shows the current choice and opens a
// three-item menu above or below itself. The quality and playback-speed choosers are
// this one design with their own items and values.

#include <QList>
#include <QPushButton>

class QAction;
class QMenu;

class StreamChooser : public QPushButton
{
    Q_OBJECT
public:
    // Shows "value"; announces it when it differs from the current one (also a value
    // without an item of its own, which shows the first item's text).
    void setCurrentValue(int value);
    int currentValue() const { return m_value; }

    // The menu's height; the menu opens this far above the button.
    static constexpr int kMenuHeight = 90;

signals:
    void beforePopup();
    void afterPopup();

protected:
    StreamChooser(QWidget *parent, bool menuAbove);
    // Builds the menu; called by the subclass's constructor once its tables work.
    void buildMenu();

    virtual QString itemText(int index) const = 0; // translated
    virtual int valueToIndex(int value) const = 0;
    virtual int indexToValue(int index) const = 0;
    virtual void announce(int value) = 0;

    void changeEvent(QEvent *event) override;

private slots:
    void showMenu();
    void onActionTriggered();

private:
    bool m_menuAbove;
    QMenu *m_menu = nullptr;
    QList<QAction *> m_actions;
    int m_value = 0;
};
