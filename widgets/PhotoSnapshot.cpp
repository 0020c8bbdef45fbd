/*
 * Rounds pixmap corners through a clip path, and runs the card from creation to its own deletion.
 * The constructor prepares labels, timer and animation but starts none of them. show places the
 * card over its starting rectangle, flies it to the parent's corner inside a local event loop,
 * then marks it landed and starts the close timer. From then on the enter and leave handlers stop
 * and restart that timer if a folder is set. When the timer fires, the card closes and deletes
 * itself, so callers must not keep a plain pointer to it.
 */
#include "PhotoSnapshot.h"

#include "kvowidgets_files.h"

#include <QDesktopServices>
#include <QDir>
#include <QEasingCurve>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The landed height is the 118 pixel thumbnail plus the 40 pixel caption set in the constructor;
// change them together.
constexpr int kLandedWidth = 210;
constexpr int kLandedHeight = 158;
constexpr int kLandedMargin = 15;
// A card naming its folder: one more line, and time to read it and click.
constexpr int kFolderLineHeight = 24;
constexpr int kStayMs = 1000;
constexpr int kStayWithFolderMs = 6000;

} // namespace

// Draws the source through a clip made of a fully rounded rectangle, plus a small square over each
// corner that is to stay square. The result has the source's width and height, and is transparent
// outside the clip.
QPixmap QPixmapUtility::makeRounded(const QPixmap &source, int radius, WhichCorners corners)
{
    if (source.isNull())
        return source;
    const int w = source.width();
    const int h = source.height();
    QPixmap out(w, h);
    out.fill(Qt::transparent);

    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipping(true);

    QPainterPath clip;
    // The corner squares overlap the rounded rectangle. With the default odd-even rule the overlap
    // would count as outside and be cut away; with winding fill it stays inside.
    clip.setFillRule(Qt::WindingFill);
    clip.addRoundedRect(QRectF(0, 0, w, h), radius, radius, Qt::AbsoluteSize);
    // Corners that stay square get their r x r square back.
    const QRectF topLeft(0, 0, radius, radius);
    // For a picture 210 wide and a radius of 5, the right-hand squares start at x = 205.
    const QRectF topRight(w - radius, 0, radius, radius);
    const QRectF bottomLeft(0, h - radius, radius, radius);
    const QRectF bottomRight(w - radius, h - radius, radius, radius);
    switch (corners) {
    case TopLeftCorner:
        clip.addRect(topRight);
        clip.addRect(bottomLeft);
        clip.addRect(bottomRight);
        break;
    case TopRightCorner:
        clip.addRect(topLeft);
        clip.addRect(bottomLeft);
        clip.addRect(bottomRight);
        break;
    case BottomLeftCorner:
        clip.addRect(topLeft);
        clip.addRect(topRight);
        clip.addRect(bottomRight);
        break;
    case BottomRightCorner:
        clip.addRect(topLeft);
        clip.addRect(topRight);
        clip.addRect(bottomLeft);
        break;
    case TopCorners:
        clip.addRect(bottomLeft);
        clip.addRect(bottomRight);
        break;
    case BottomCorners:
        clip.addRect(topLeft);
        clip.addRect(topRight);
        break;
    case LeftCorners:
        clip.addRect(topRight);
        clip.addRect(bottomRight);
        break;
    case RightCorners:
        clip.addRect(topLeft);
        clip.addRect(bottomLeft);
        break;
    default:
        break; // all four rounded
    }
    painter.setClipPath(clip, Qt::ReplaceClip);
    painter.drawPixmap(0, 0, w, h, source);
    painter.end();
    return out;
}

PhotoSnapshot::PhotoSnapshot(const QPixmap &picture, const QString &caption, QWidget *parent, QWidget *anchor)
    : QFrame(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setObjectName(QStringLiteral("ScreenshotToolTip"));
    // The sheet is the program's resource; without it the caption stays unstyled.
    setStyleSheet(kvowidgets::readFileText(QStringLiteral(":/res/css/ScreenshotToolTip.css")));

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The card's size is the animation's; a long caption must not widen it.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);

    m_picture = picture.copy(picture.rect());

    m_thumbnail = new QLabel(this);
    m_thumbnail->setObjectName(QStringLiteral("QLabelScreenshot"));
    m_thumbnail->resize(width(), 118);
    m_thumbnail->setFixedHeight(118);
    // The pixmap is scaled only once, in show; this lets it stretch along while the animation
    // changes the card's width.
    m_thumbnail->setScaledContents(true);

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("QLabelName"));
    m_caption->setAlignment(Qt::AlignVCenter);
    m_caption->setText(caption);
    m_caption->resize(width(), 40);
    m_caption->setFixedHeight(40);
    m_caption->setWordWrap(true);

    m_layout->addWidget(m_thumbnail);
    m_layout->addWidget(m_caption);

    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    // close alone would only hide the card, so it also has to be deleted. deleteLater puts that
    // off until control is back in the event loop, when the timer's signal has been handled.
    connect(m_closeTimer, &QTimer::timeout, this, [this] {
        close();
        deleteLater();
    });

    m_anchor = anchor;
    m_parent = parent;

    // Animating geometry moves and resizes the card in one step. The animation is a child of the
    // card and is destroyed with it, which show relies on to leave its wait.
    m_animation = new QPropertyAnimation(this, QByteArrayLiteral("geometry"), this);
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
}

PhotoSnapshot::~PhotoSnapshot() = default;

void PhotoSnapshot::setFolder(const QString &folder)
{
    m_folder = folder;
    if (folder.isEmpty())
        return;
    // The label is created once; a later call with another folder only changes its text.
    if (!m_folderLabel) {
        m_folderLabel = new QLabel(this);
        m_folderLabel->setObjectName(QStringLiteral("QLabelFolder"));
        m_folderLabel->setFixedHeight(kFolderLineHeight);
        m_folderLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Light blue and underlined on the dark card: reads as a link at above 4.5:1.
        m_folderLabel->setStyleSheet(QStringLiteral("margin-left: 10px; margin-right: 10px; color: #A8C8FF;"
                                                    " text-decoration: underline; font-size: 13px;"));
        m_layout->addWidget(m_folderLabel);
    }
    const QString shown = QDir::toNativeSeparators(folder);
    // The end of a path says the most: a long one gives way at its middle.
    const int room = kLandedWidth - 20;
    // The room is the card's 210 pixels less the 10 pixel margins left and right in the label's
    // style: 190. The tool tip carries the full path.
    m_folderLabel->setText(m_folderLabel->fontMetrics().elidedText(shown, Qt::ElideMiddle, room));
    setToolTip(shown);
    setCursor(Qt::PointingHandCursor);
}

void PhotoSnapshot::mouseReleaseEvent(QMouseEvent *e)
{
    QFrame::mouseReleaseEvent(e);
    // Without a folder the card does not react to clicks.
    if (m_folder.isEmpty())
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder)))
        qWarning("the folder %s could not be opened", qUtf8Printable(m_folder));
}

void PhotoSnapshot::enterEvent(QEvent *e)
{
    QFrame::enterEvent(e);
    // Being read or about to be clicked: it stays.
    if (m_landed && !m_folder.isEmpty())
        m_closeTimer->stop();
}

void PhotoSnapshot::leaveEvent(QEvent *e)
{
    QFrame::leaveEvent(e);
    // Starting the timer again replaces whatever time was left: the card goes one second after the
    // pointer leaves it. Before landing the timer must not run, or it could close the card in
    // flight.
    if (m_landed && !m_folder.isEmpty())
        m_closeTimer->start(kStayMs);
}

// QWidget::show is not virtual, so call this through a PhotoSnapshot pointer. Through a QWidget
// pointer the card would appear without its flight and without a timer to remove it.
void PhotoSnapshot::show()
{
    // 158 pixels, or 182 with the folder line.
    const int height = kLandedHeight + (m_folderLabel ? kFolderLineHeight : 0);
    const QSize landedSize(kLandedWidth, height);
    QRect start;
    if (m_anchor) {
        start = QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    } else if (m_parent) {
        // No anchor: set out from the parent's corner.
        start = QRect(m_parent->mapToGlobal(QPoint(0, 0)), landedSize);
    } else {
        start = QRect(pos(), landedSize);
    }
    resize(start.size());
    move(start.topLeft());

    // A null picture gives an empty thumbnail.
    const QPixmap scaled = m_picture.isNull()
        ? m_picture
        : m_picture.scaled(m_thumbnail->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Only the top is rounded, since the caption sits directly below; the radius matches the 5
    // pixel corners of the painted card.
    m_thumbnail->setPixmap(QPixmapUtility::makeRounded(scaled, 5, QPixmapUtility::TopCorners));
    QFrame::show();

    if (m_parent) {
        const QPoint p = m_parent->mapToGlobal(QPoint(0, 0));
        // Measured in screen coordinates from the parent's lower-left corner. For a parent 1080
        // high at 0,0 and a card without a folder, the card lands at x = 15, y = 1080 - 158 - 15 =
        // 907.
        const QRect end(p.x() + kLandedMargin, p.y() + m_parent->height() - height - kLandedMargin,
                        kLandedWidth, height);
        m_animation->setStartValue(start);
        m_animation->setEndValue(end);

        // The local loop keeps events flowing during the flight, so other code, including code
        // that deletes this card, can run before exec returns.
        QEventLoop loop;
        connect(m_animation, SIGNAL(finished()), &loop, SLOT(quit()));
        // The toast (and its animation) may go while we wait: never wait for a
        // finish that cannot come.
        connect(m_animation, SIGNAL(destroyed()), &loop, SLOT(quit()));
        // Has to be checked before any member is touched after the wait: if the card was deleted
        // meanwhile, setting m_landed would write to freed memory.
        QPointer<PhotoSnapshot> alive(this);
        m_animation->start();
        loop.exec();
        if (!alive)
            return;
    }
    // Without a parent there is nowhere to fly: the toast stays where it is.
    m_landed = true;
    m_closeTimer->start(m_folder.isEmpty() ? kStayMs : kStayWithFolderMs);
}

void PhotoSnapshot::paintEvent(QPaintEvent *e)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(QColor(68, 68, 68)));
    // A transparent pen leaves the filled shape without an outline.
    painter.setPen(QColor(Qt::transparent));
    painter.drawRoundedRect(rect(), 5.0, 5.0, Qt::AbsoluteSize);
    painter.end();
    QWidget::paintEvent(e);
}

// Needs no work here: the layout receives the resize separately and keeps the labels fitted to the
// card.
void PhotoSnapshot::resizeEvent(QResizeEvent *)
{
}
