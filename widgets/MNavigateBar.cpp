/*
 * Builds a fixed set of page buttons once and afterwards only shows, hides, relabels and checks
 * them. reset sets the page count and returns to page 1; select moves to a page and slides the
 * window. The arrow and page button handlers end in select, which updates the buttons first and
 * then emits the signal. The number of a page button lives in its text, which is read back to find
 * the page it stands for.
 */
#include "MNavigateBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

MNavigateBar::MNavigateBar(QWidget *parent)
    : QWidget(parent)
{
    m_pageUp = new QPushButton(this);
    m_pageUp->setObjectName(QStringLiteral("nav_page_up_"));
    m_pageUp->setShortcut(QKeySequence(Qt::Key_PageUp));
    connect(m_pageUp, &QPushButton::clicked, this, &MNavigateBar::on_click_pre);

    m_first = makePageButton(QStringLiteral("1"));

    m_leftEllipsis = new QLabel(QStringLiteral("..."), this);

    for (int i = 0; i < kMaxCountPerPage; ++i)
        m_window[i] = makePageButton(QString::number(i + 2));

    m_rightEllipsis = new QLabel(QStringLiteral("..."), this);
    QFont dots = m_rightEllipsis->font();
    dots.setPixelSize(5);
    m_leftEllipsis->setFont(dots);
    m_rightEllipsis->setFont(dots);

    m_last = makePageButton(QString());

    m_pageDown = new QPushButton(this);
    connect(m_pageDown, &QPushButton::clicked, this, &MNavigateBar::on_click_next);
    m_pageDown->setObjectName(QStringLiteral("nav_page_down_"));
    m_pageDown->setShortcut(QKeySequence(Qt::Key_PageDown));

    auto *row = new QHBoxLayout(this);
    row->addWidget(m_pageUp);
    row->addWidget(m_first);
    row->addWidget(m_leftEllipsis);
    for (QPushButton *b : m_window)
        row->addWidget(b);
    row->addWidget(m_rightEllipsis);
    row->addWidget(m_last);
    row->addWidget(m_pageDown);
    row->setContentsMargins(0, 0, 10, 0);
    row->setSpacing(10);

    // m_pageCount starts at -1, so this call with 0 is not taken for a repeat and hides the page
    // buttons.
    reset(0, false);
}

MNavigateBar::~MNavigateBar() = default;

QPushButton *MNavigateBar::makePageButton(const QString &text)
{
    auto *b = new QPushButton(text, this);
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, &MNavigateBar::on_click_page);
    return b;
}

void MNavigateBar::reset(int pageCount, bool notify)
{
    if (pageCount == m_pageCount)
        return;
    m_pageCount = pageCount;
    m_pageUp->setEnabled(false);

    m_first->setVisible(pageCount >= 1);
    m_first->setChecked(false);
    m_leftEllipsis->hide();

    m_last->setVisible(pageCount >= 2);
    m_last->setText(QString::number(pageCount));
    m_last->setChecked(false);

    for (int i = 0; i < kMaxCountPerPage; ++i) {
        // Pages 1 and last have their own buttons, which leaves pageCount - 2 for the window: 5
        // pages show the three buttons 2, 3 and 4.
        const bool visible = i < pageCount - 2;
        m_window[i]->setVisible(visible);
        m_window[i]->setChecked(false);
        if (visible)
            m_window[i]->setText(QString::number(i + 2));
    }

    // With 10 pages the ones in between are 2 to 9, one more than the window holds.
    m_rightEllipsis->setVisible(pageCount >= 10);
    m_pageDown->setEnabled(pageCount >= 2);

    m_currentPage = 0;
    if (pageCount < 1)
        return;
    m_first->setChecked(true);
    m_currentPage = 1;
    if (notify)
        emit onPageNumberChanged(1);
}

// Does not check page: the caller must keep it within 1 to the page count.
void MNavigateBar::select(int page, bool notify)
{
    const int count = m_pageCount;
    m_currentPage = page;

    m_pageUp->setEnabled(page > 1);
    m_pageUp->setVisible(page > 1);
    m_first->setChecked(page == 1);
    m_last->setChecked(page == count);
    m_pageDown->setEnabled(page < count);
    m_pageDown->setVisible(page < count);

    // Pages 1 and count have their own buttons; the window shows at most seven of
    // the pages in between and slides only when the page would leave it.
    bool stays;
    // Up to 9 pages fit without sliding. Otherwise a hidden ellipsis tells that the window rests
    // against that end: of 20 pages it shows 2 to 8 and stays up to page 5, or 13 to 19 and stays
    // from page 16. isHidden reads the widget's own flag, so this also works before the bar is on
    // screen.
    if (count <= 9)
        stays = true;
    else if (m_leftEllipsis->isHidden())
        stays = page <= 5;
    else if (m_rightEllipsis->isHidden())
        stays = page >= count - 4;
    else
        stays = false;

    if (!stays) {
        // Puts the page in the middle, then pushes the window back inside 2 to count - 1. Of 20
        // pages, page 10 gives 7 to 13; page 19 would give 16 to 22 and becomes 13 to 19.
        int start = page - 3;
        int end = start + kMaxCountPerPage - 1;
        if (start <= 1) {
            start = 2;
            end = start + kMaxCountPerPage - 1;
        }
        if (end >= count) {
            end = count - 1;
            start = end - (kMaxCountPerPage - 1);
        }
        for (int i = 0; i < kMaxCountPerPage; ++i)
            m_window[i]->setText(QString::number(start + i));
        m_leftEllipsis->setVisible(!m_window[0]->isHidden() && start != 2);
        m_rightEllipsis->setVisible(!m_window[kMaxCountPerPage - 1]->isHidden() && end != count - 1);
    }

    for (QPushButton *b : m_window) {
        // reset shows the window buttons from the left, so the ones after the first hidden one are
        // hidden too.
        if (b->isHidden())
            break;
        b->setChecked(b->text().toInt() == m_currentPage);
    }

    if (notify)
        emit onPageNumberChanged(m_currentPage);
}

void MNavigateBar::on_click_next()
{
    // A click cannot run past the end, because the arrow is disabled on the last page.
    select(m_currentPage + 1, true);
}

void MNavigateBar::on_click_pre()
{
    select(m_currentPage - 1, true);
}

void MNavigateBar::on_click_page(bool)
{
    // Null when called directly instead of through a button's signal; then nothing happens.
    auto *clicked = qobject_cast<QPushButton *>(sender());
    if (!clicked)
        return;
    // A click on the checked button unchecks it; put the check back.
    m_first->setChecked(clicked == m_first);
    for (QPushButton *b : m_window)
        b->setChecked(clicked == b);
    m_last->setChecked(clicked == m_last);

    const int page = clicked->text().toInt();
    // Clicking the current page only restores its check mark and emits nothing.
    if (page != m_currentPage)
        select(page, true);
}
