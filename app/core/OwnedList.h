#pragma once
// A process-wide list of records held by pointer (callers keep pointers into it)
// that frees its records when the process ends.

#include <QList>
#include <QtAlgorithms>

template <typename T>
struct OwnedList
{
    QList<T *> list;
    OwnedList() = default;
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    ~OwnedList() { qDeleteAll(list); }
};
