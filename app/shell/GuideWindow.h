#pragma once
// The first-run guide: a dark, half-transparent sheet over the main window
// with speech bubbles read from a JSON manifest, each pointing at a named
// control. Left clicks on the sheet dismiss the bubbles one by one; after the
// last one the sheet deletes itself.

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

class QJsonObject;
class QTimer;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QVBoxLayout;

struct GuideItem
{
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int closePolicy = 0;
    int placement = 0;
    QWidget *placementTarget = nullptr;
    int placementTargetOffsetX = 0;
    int placementTargetOffsetY = 0;
    QString background;
    QString title;
    QString titleStyle;
    QString content;
    QString contentStyle;
};

// "rgb(r,g,b)" as an opaque colour; any other text is black.
QColor guideBackgroundColor(const QString &background);

class GuideWidget : public QFrame
{
public:
    GuideWidget(QWidget *parent, const GuideItem &item);

    const GuideItem &item() const { return m_item; }
    // The bubble's body and arrow inside a widthxheight frame.
    static QRect bubbleRect(int placement, int width, int height);
    static QPolygon arrowPolygon(const GuideItem &item);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GuideItem m_item;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_content = nullptr;
};

class GuideWindow : public QFrame
{
public:
    explicit GuideWindow(QWidget *parent = nullptr);
    ~GuideWindow() override;

    // Covers the target (its size and position): the target's picture under 40 % black.
    void setTarget(QWidget *target);
    // Reads the manifest and shows its bubbles; call after setTarget.
    void load(const QString &manifestPath);

    int version() const { return m_version; }
    const QList<GuideItem> &items() const { return m_items; }
    const QList<GuideWidget *> &bubbles() const { return m_bubbles; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void loadManifest(const QString &path);
    void showGuides();
    GuideItem itemFrom(const QJsonObject &object) const;

    int m_version = 0;
    QList<GuideItem> m_items;
    QList<GuideWidget *> m_bubbles;
    QPointer<QWidget> m_target;
    QTimer *m_refresh = nullptr;
};
