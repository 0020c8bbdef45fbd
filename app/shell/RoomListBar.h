#pragma once
// The column of room buttons at the left of the camera page: one per named room,
// then Default Room, Shared and All Rooms. One button is selected at a time; the
// choice is stored per user and restored when the bar is built.
//
// One rule throughout: a camera with a room name belongs to that room, shared or
// not; Shared holds the shared cameras without a room name, Default Room the others.

#include <QFrame>
#include <QList>

#include "shell/RoomCount.h"

class QToolButton;
class QVBoxLayout;

class RoomListBar : public QFrame
{
    Q_OBJECT

public:
    explicit RoomListBar(QWidget *parent = nullptr);

    void setRooms(const QStringList &names, const QStringList &icons, bool hasDefault, bool hasShared);

    void setRoomCounts(const QList<RoomCount> &counts);
    void setDefaultRoomCounts(const RoomCount &count);
    void setSharedCounts(const RoomCount &count);
    void setAllRoomsCounts(const RoomCount &count);

    bool hasRoomButton(const QString &name, bool shared) const;
    void addRoom(const QString &name, const QString &icon, bool shared);
    void removeRoom(const QString &name, bool shared);

    void emitCurrentRoom();
    void retranslateUi();

    // For the camera page and tests: the button now selected, or null.
    QToolButton *selectedButton() const { return m_selected; }

signals:
    void roomAllSelected();
    void roomSelected(const QString &room_id);
    void roomDefaultSelected();
    void roomSharedSelected();

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onRoomButtonClicked();

private:
    QToolButton *makeButton(const QString &icon, const QString &text, const QString &objectName);
    QToolButton *createRoomButton(const QString &icon, const QString &text, const QString &objectName);
    QToolButton *insertRoomButton(int index, const QString &icon, const QString &text, const QString &objectName);
    QToolButton *insertFixedButton(int index, const QString &icon, const QString &text);
    void restoreSelection();
    void select(QToolButton *button);
    void showAllButtonIfNeeded();
    void hideAllButtonIfNeeded();
    void dropButton(QToolButton *button);
    QToolButton *findRoomButton(const QString &name) const;
    int buttonCount() const;
    QString section() const;
    static QString counterText(const QString &name, const RoomCount &count);
    // The counter text on the button, its name shortened to fit; the whole in the tip.
    static void showCounter(QToolButton *button, const QString &name, const RoomCount &count);

    QList<QToolButton *> m_roomButtons;
    QToolButton *m_defaultButton = nullptr;
    QToolButton *m_sharedButton = nullptr;
    QToolButton *m_allButton = nullptr;
    QToolButton *m_selected = nullptr;
    QList<RoomCount> m_roomCounts;
    RoomCount m_defaultCount;
    RoomCount m_sharedCount;
    RoomCount m_allCount;
    QVBoxLayout *m_layout = nullptr;
};
