#pragma once
#include "kvowidgets_global.h"

#include <QLabel>
#include <QString>

class QTimer;

// Plays a numbered series of image files, scaled to the label, exactly while the
// label is visible.
class KVOWIDGETS_EXPORT VuAntimationWidget : public QLabel
{
    Q_OBJECT
public:
    explicit VuAntimationWidget(QWidget *parent = nullptr);
    ~VuAntimationWidget() override;

    // Takes effect at the next step; the interval only at the next show.
    void setImages(const QString &prefix, const QString &suffix, int count, int intervalMs);

private:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void onTimeOut();

    QString m_prefix;
    QString m_suffix;
    int m_count = 0;
    QTimer *m_timer = nullptr;
    int m_intervalMs = 100;
    int m_frameIndex = 0;
};
