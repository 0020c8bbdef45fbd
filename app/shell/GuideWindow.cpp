/*
 * Turns a JSON manifest into a darkened sheet with speech bubbles and lets left clicks take them
 * away. GuideWindow parses the manifest into m_items and builds one GuideWidget for each, listed
 * in m_bubbles in the same order. The target has to be set before loading, since control names are
 * resolved among its children. A bubble works out its place and mask once, on construction, and
 * paints itself from its own copy of the item.
 */
#include "shell/GuideWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include "core/FunctionTrace.h"
#include "core/Utility.h"

namespace {
// Taken out of the manifest's width or height, not added to it; body and arrow share this value so
// that they meet.
const int kArrowHeight = 8;

int intOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Text such as "12" and fractions such as 12.5 give 0 as well as a missing key: toInt falls
    // back to its default unless the number is whole.
    return value.isDouble() ? value.toInt(0) : 0;
}

QString textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}
} // namespace

QColor guideBackgroundColor(const QString &background)
{
    if (!background.startsWith(QLatin1String("rgb(")))
        return QColor(Qt::black);
    // Cuts off "rgb(" and the closing bracket. "rgb(300, 20,-5)" leaves "300, 20,-5", which is
    // clamped to 255, 20, 0; a part that is no number counts as 0.
    const QStringList parts = background.mid(4, background.size() - 5).split(QLatin1Char(','));
    if (parts.size() < 3)
        return QColor(Qt::black); // no colour to read: the same as any other text
    return QColor(qBound(0, parts.at(0).trimmed().toInt(), 255), qBound(0, parts.at(1).trimmed().toInt(), 255),
                  qBound(0, parts.at(2).trimmed().toInt(), 255));
}

// Though a window of its own, the bubble stays the sheet's child and is freed with it. Its size is
// fixed first, because mask, position and painting all rest on the item's width and height.
GuideWidget::GuideWidget(QWidget *parent, const GuideItem &item)
    : QFrame(parent)
    , m_item(item)
{
    FunctionTrace trace("GuideWidget::GuideWidget");
    setAttribute(Qt::WA_TranslucentBackground);
    // A tool window of the guide's sheet: a window manager keeps it above the sheet.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(readFileText(QStringLiteral(":/res/css/GuideWidget.css")));
    setObjectName(QStringLiteral("GuideWidget"));
    setFixedSize(m_item.width, m_item.height);
    // The bubble's shape as the window's, so the strip beside the arrow is not drawn
    // black where no compositor makes the see-through background transparent.
    const QRect bubble = bubbleRect(m_item.placement, m_item.width, m_item.height);
    if (bubble.isValid())
        setMask(QRegion(bubble) + QRegion(arrowPolygon(m_item)));

    if (m_item.placementTarget) {
        // Sets the bottom centre on the control's top centre, then shifts it by the offsets. With
        // that point at (500, 300), a 200 x 100 bubble and offsets 30 and 0, the corner lands at
        // (430, 200). These are screen coordinates, as the bubble is a window. Without a control
        // no position is set.
        QWidget *target = m_item.placementTarget;
        QPoint at = target->mapToGlobal(QPoint(target->width() / 2, 0));
        at -= QPoint(m_item.width / 2, m_item.height);
        at += QPoint(m_item.placementTargetOffsetX, m_item.placementTargetOffsetY);
        move(at);
    }

    m_layout = new QVBoxLayout(this);
    m_title = new QLabel(m_item.title, this);
    m_title->setObjectName(QStringLiteral("QLabelTitle"));
    m_title->setStyleSheet(m_item.titleStyle);
    m_content = new QLabel(m_item.content, this);
    m_content->setObjectName(QStringLiteral("QLabelContent"));
    m_content->setStyleSheet(m_item.contentStyle);
    m_content->setAlignment(Qt::AlignTop);
    m_content->setWordWrap(true);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->addWidget(m_title, 0);
    // The stretch of 1 gives the content all the height the title leaves.
    m_layout->addWidget(m_content, 1);
}

// The part of the frame left for the body: placement 0 turns 200 x 100 into 200 x 92, with the
// arrow's strip below. An unknown placement gives an invalid rectangle, for which the constructor
// sets no mask.
QRect GuideWidget::bubbleRect(int placement, int width, int height)
{
    switch (placement) {
    case 0:
        return QRect(0, 0, width, height - kArrowHeight);
    case 1:
        return QRect(0, kArrowHeight, width, height - kArrowHeight);
    case 2:
        return QRect(0, 0, width - kArrowHeight, height);
    case 3:
        return QRect(kArrowHeight, 0, width - kArrowHeight, height);
    default:
        return QRect();
    }
}

QPolygon GuideWidget::arrowPolygon(const GuideItem &item)
{
    QPolygon polygon;
    if (item.placement == 0) {
        // Takes the horizontal offset back out so the tip stays on the control's centre: width 200
        // and offset 30 give 70, and a bubble at x 430 then points at 500.
        const int tipX = item.width / 2 - item.placementTargetOffsetX;
        polygon << QPoint(tipX, item.height) << QPoint(tipX - 4, item.height - kArrowHeight)
                << QPoint(tipX + 4, item.height - kArrowHeight);
    } else {
        polygon << QPoint(0, 0) << QPoint(0, 0) << QPoint(0, 0);
    }
    return polygon;
}

void GuideWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(guideBackgroundColor(m_item.background));
    painter.setPen(Qt::transparent);
    painter.drawRoundedRect(bubbleRect(m_item.placement, width(), height()), 4, 4, Qt::AbsoluteSize);
    painter.drawPolygon(arrowPolygon(m_item));
    // Ended before the base class paints, since a widget can have only one active painter at a
    // time.
    painter.end();
    QFrame::paintEvent(event);
}

GuideWindow::GuideWindow(QWidget *parent)
    : QFrame(parent)
{
    FunctionTrace trace("GuideWindow::GuideWindow");
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    // Set before the window is first shown; Qt does not apply a changed modality to a visible
    // window.
    setWindowModality(Qt::ApplicationModal);
}

GuideWindow::~GuideWindow()
{
    qInfo("GuideWindow destoryed");
}

void GuideWindow::setTarget(QWidget *target)
{
    FunctionTrace trace("GuideWindow::setTarget");
    m_target = target;
    if (!target)
        return;
    // Taken once, so a later move or resize of the target is not followed. The target should be a
    // top-level window, as only then is its pos() a screen position.
    setFixedSize(target->size());
    move(target->pos());
    // The window under the sheet, darkened by a 40 % black, painted by the sheet itself:
    // a see-through window needs a compositor, and without one the whole window showed
    // black. The window may still be laying itself out (the guide comes with the first
    // camera list), so its picture is taken anew a few times a second.
    if (!m_refresh) {
        // Created once, however often setTarget runs, and owned by the sheet, so it stops with it.
        m_refresh = new QTimer(this);
        m_refresh->setInterval(250);
        connect(m_refresh, &QTimer::timeout, this, [this] { update(); });
        m_refresh->start();
    }
}

void GuideWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (m_target)
        painter.drawPixmap(rect(), m_target->grab());
    // 102 of 255 is the 40 %: a white pixel of 255 comes out at 153.
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
    painter.end();
    QFrame::paintEvent(event);
}

// Meant for one call per sheet: items are appended and showGuides walks the whole list. After a
// failed read no bubble appears, and the first left click closes the sheet.
void GuideWindow::load(const QString &manifestPath)
{
    FunctionTrace trace("GuideWindow::load");
    loadManifest(manifestPath);
    showGuides();
}

GuideItem GuideWindow::itemFrom(const QJsonObject &object) const
{
    GuideItem item;
    item.id = intOf(object, "id");
    item.x = intOf(object, "x");
    item.y = intOf(object, "y");
    item.width = intOf(object, "width");
    item.height = intOf(object, "height");
    item.closePolicy = intOf(object.value(QLatin1String("closePolicy")).toObject(), "policy");
    item.placement = intOf(object, "placement");
    const QString targetName = textOf(object, "placementTarget");
    // The empty name is kept out because findChild takes a null string as any name and would
    // return an arbitrary child. A name that is not found leaves the pointer null.
    if (m_target && !targetName.isEmpty())
        item.placementTarget = m_target->findChild<QWidget *>(targetName);
    item.placementTargetOffsetX = intOf(object, "placementTargetOffsetX");
    item.placementTargetOffsetY = intOf(object, "placementTargetOffsetY");
    item.background = textOf(object, "background");
    item.title = textOf(object, "title");
    item.titleStyle = textOf(object, "titleStyle");
    item.content = textOf(object, "content");
    item.contentStyle = textOf(object, "contentStyle");
    return item;
}

void GuideWindow::loadManifest(const QString &path)
{
    QJsonDocument document;
    if (!readJsonFile(path, document)) {
        qCritical("guide manifest is empty");
        return;
    }
    const QJsonObject root = document.object();
    m_version = intOf(root, "version");
    // The array's order is the order in which clicks dismiss the bubbles. A missing "guides" reads
    // as an empty array.
    for (const QJsonValue &guide : root.value(QLatin1String("guides")).toArray())
        m_items.append(itemFrom(guide.toObject()));
}

void GuideWindow::showGuides()
{
    for (const GuideItem &item : qAsConst(m_items)) {
        auto *bubble = new GuideWidget(this, item);
        bubble->show();
        // Without a window manager a window keeps its place in the stack: above the sheet.
        bubble->raise();
        m_bubbles.append(bubble);
    }
}

void GuideWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The oldest bubble goes first. close() only hides it; the sheet, its parent, frees it later.
    if (!m_bubbles.isEmpty())
        m_bubbles.takeFirst()->close();
    // Tested after the removal, not instead of it: with three bubbles the third click takes the
    // last one and closes the sheet too.
    if (m_bubbles.isEmpty()) {
        close();
        // Deferred because the sheet is still handling its own event here.
        deleteLater();
        // The keyboard goes back to the window the guide explained; without a window
        // manager nothing else gives it back.
        if (m_target)
            m_target->window()->activateWindow();
    }
}
