/*
 * Gives StreamChooser its labels and value mapping for stream quality, with a signal of its own.
 */
#pragma once

#include "tile/StreamChooser.h"

// Live stream quality: Auto (2), SD (1), HD (3).
class VideoSolutionCombobox : public StreamChooser
{
    Q_OBJECT
public:
    explicit VideoSolutionCombobox(QWidget *parent = nullptr, bool menuAbove = false);

signals:
    void currentQualityChanged(int q);

protected:
    QString itemText(int index) const override;
    // Auto is row 0 but value 2, so rows and values are not interchangeable.
    int valueToIndex(int value) const override;
    int indexToValue(int index) const override;
    void announce(int value) override { emit currentQualityChanged(value); }
};
