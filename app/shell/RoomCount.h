#pragma once
// One room's camera counters, handed from the camera grid to the room bar.

#include <QString>

struct RoomCount
{
    QString name;     // the room name; unused for the fixed buttons
    int online = 0;   // cameras online now
    int total = 0;    // all cameras of the room
};
