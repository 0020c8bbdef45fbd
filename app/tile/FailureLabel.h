#pragma once
// A label for a failure's words and their code (FailureText) on a tile of any size. It
// breaks lines only between words (at spaces; a Chinese sentence is kept whole) and
// before the code, which stays whole: "（代码 3）", "(code 3)". What still does not fit
// is drawn smaller, down to a least size, as the room names give way. text() is the
// text as set. GUI thread only.

#include <QLabel>

class FailureLabel : public QLabel
{
    Q_OBJECT
public:
    explicit FailureLabel(QWidget *parent = nullptr);

    // The lines drawn at a width of the contents and the pixel size they are drawn at.
    struct Layout
    {
        QStringList lines;
        int pixelSize = 0;
    };
    Layout layoutFor(int width) const;
    Layout shownLayout() const { return layoutFor(contentsRect().width()); }

    static constexpr int kLeastPixelSize = 10;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int basePixelSize() const;
    int heightOf(const Layout &layout) const;
};
