#pragma once
#include "kvowidgets_global.h"

#include <QLabel>
#include <QString>

class QTimer;

// Plays a numbered series of image files (prefix + n + suffix, n from 0 to count - 1)
// while the caller keeps it shown.
class KVOWIDGETS_EXPORT ImagesLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ImagesLabel(QWidget *parent = nullptr);
    ~ImagesLabel() override;

    // Starts a series and shows the label. An interval below 1 shows the first
    // picture (prefix + suffix) and never steps.
    void show(int intervalMs, const QString &prefix, const QString &suffix, int count);
    // Stops stepping and hides the label.
    void hide();

private slots:
    void onTimeOut();

private:
    QString m_prefix;
    QString m_suffix;
    int m_count = 0;
    QTimer *m_timer = nullptr;
    int m_frameIndex = 0;
};
