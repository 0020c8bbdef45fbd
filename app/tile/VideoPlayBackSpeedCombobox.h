/*
 * Gives StreamChooser its labels and value mapping for playback speed, with a signal of its own.
 */
#pragma once

#include "tile/StreamChooser.h"

// Memory-card playback speed: x1, x4, x16.
class VideoPlayBackSpeedCombobox : public StreamChooser
{
    Q_OBJECT
public:
    explicit VideoPlayBackSpeedCombobox(QWidget *parent = nullptr, bool menuAbove = false);

signals:
    void currentPlayBackChanged(int q);

protected:
    QString itemText(int index) const override;
    // Must stay the inverse of indexToValue for rows 0 to 2.
    int valueToIndex(int value) const override;
    int indexToValue(int index) const override;
    void announce(int value) override { emit currentPlayBackChanged(value); }
};
