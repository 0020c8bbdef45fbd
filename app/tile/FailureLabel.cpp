/*
 * Breaks a failure's text into lines for a given width, lowering the font size until every piece
 * fits or the least size is reached, and paints the lines itself instead of leaving that to
 * QLabel. Height queries and painting both go through layoutFor, so for one width and font the
 * height asked for matches the lines drawn. Nothing is cached: each call splits and measures the
 * current text again.
 */
#include "tile/FailureLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>

namespace {
// The pieces a paragraph may be broken between: its words and, last, its code with
// the space before it ("…reached", " (code 3)"; "…摄像机", "（代码 3）").
struct Piece
{
    QString text;
    bool spaceBefore = false;
};

// Runs of spaces between words collapse to one. "Lost (code -22)" gives "Lost" and "(code -22)"
// with a space before it; a bracket that follows the sentence directly is joined without one.
QList<Piece> piecesOf(const QString &paragraph)
{
    static const QRegularExpression code(QStringLiteral("\\s*[(（][^()（）]*?-?\\d+[)）]\\s*$"));
    QString words = paragraph;
    QString tail;
    const QRegularExpressionMatch m = code.match(paragraph);
    if (m.hasMatch() && m.capturedStart() > 0) {
        words = paragraph.left(m.capturedStart());
        tail = m.captured(0);
    }
    QList<Piece> out;
    for (const QString &w : words.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << Piece{w, !out.isEmpty()};
    if (!tail.isEmpty())
        out << Piece{tail.trimmed(), tail.front().isSpace()};
    return out;
}

QFont sized(QFont font, int pixelSize)
{
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

FailureLabel::FailureLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

int FailureLabel::basePixelSize() const
{
    // The style sheet sets the size: it applies before the first layout asks.
    ensurePolished();
    const int px = font().pixelSize();
    // pixelSize() is -1 for a font set in points; QFontInfo then gives the pixels it resolves to.
    return px > 0 ? px : QFontInfo(font()).pixelSize();
}

FailureLabel::Layout FailureLabel::layoutFor(int width) const
{
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    Layout layout;
    for (int px = basePixelSize();; --px) {
        const QFontMetrics fm(sized(font(), px));
        layout.lines.clear();
        layout.pixelSize = px;
        bool fits = true;
        for (const QString &paragraph : paragraphs) {
            QString line;
            for (const Piece &piece : piecesOf(paragraph)) {
                // Only a single piece wider than the width asks for a smaller size; the number of
                // lines never does.
                fits = fits && fm.horizontalAdvance(piece.text) <= width;
                const QString longer = line + (piece.spaceBefore ? QStringLiteral(" ") : QString()) + piece.text;
                if (line.isEmpty() || fm.horizontalAdvance(longer) <= width) {
                    line = line.isEmpty() ? piece.text : longer;
                } else {
                    layout.lines << line;
                    line = piece.text;
                }
            }
            // An empty paragraph still adds its blank line, so an empty text is one line high.
            layout.lines << line;
        }
        // At the least size the lines are returned even if a piece still sticks out. A base size
        // already below it is kept, since the first pass ends here.
        if (fits || px <= kLeastPixelSize)
            return layout;
    }
}

int FailureLabel::heightOf(const Layout &layout) const
{
    const QFontMetrics fm(sized(font(), layout.pixelSize));
    const QMargins m = contentsMargins();
    return layout.lines.size() * fm.lineSpacing() + m.top() + m.bottom();
}

QSize FailureLabel::sizeHint() const
{
    // Each paragraph on one line at the full size.
    const QFontMetrics fm(sized(font(), basePixelSize()));
    int wide = 0;
    for (const QString &paragraph : text().split(QLatin1Char('\n')))
        wide = qMax(wide, fm.horizontalAdvance(paragraph));
    const QMargins m = contentsMargins();
    return QSize(wide + m.left() + m.right(), heightForWidth(wide + m.left() + m.right()));
}

QSize FailureLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right() + 1, QFontMetrics(sized(font(), kLeastPixelSize)).lineSpacing());
}

int FailureLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return heightOf(layoutFor(qMax(1, width - m.left() - m.right())));
}

void FailureLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect area = contentsRect();
    const Layout layout = layoutFor(area.width());
    p.setFont(sized(font(), layout.pixelSize));
    const int lineHeight = p.fontMetrics().lineSpacing();
    const int total = layout.lines.size() * lineHeight;
    // Centred when there is room: two 20-pixel lines in 100 pixels start 30 down. Text taller than
    // the area starts at its top and runs past the bottom.
    int y = area.top() + qMax(0, (area.height() - total) / 2);
    const Qt::Alignment across = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString &line : layout.lines) {
        style()->drawItemText(&p, QRect(area.left(), y, area.width(), lineHeight), int(across | Qt::AlignVCenter),
                              palette(), isEnabled(), line, foregroundRole());
        y += lineHeight;
    }
}
