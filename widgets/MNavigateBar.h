#pragma once
#include "kvowidgets_global.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The row of page buttons under the camera grid: page-up arrow, page 1, a sliding
// window of seven pages between ellipses, the last page and a page-down arrow. Pages
// count from 1; every page change made by the user is reported by onPageNumberChanged.
class KVOWIDGETS_EXPORT MNavigateBar : public QWidget
{
    Q_OBJECT
public:
    explicit MNavigateBar(QWidget *parent = nullptr);
    ~MNavigateBar() override;

    // New number of pages, page 1 selected. The same count again changes nothing.
    void reset(int pageCount, bool notify);
    void select(int page, bool notify);

    void on_click_next();
    void on_click_pre();
    // Handler of every page button's clicked: works on the sending button.
    void on_click_page(bool checked);

signals:
    void onPageNumberChanged(int page_num);

private:
    QPushButton *makePageButton(const QString &text);

    static constexpr int kMaxCountPerPage = 7;

    int m_pageCount = -1;
    QPushButton *m_pageUp = nullptr;
    QPushButton *m_first = nullptr;
    QLabel *m_leftEllipsis = nullptr;
    QPushButton *m_window[kMaxCountPerPage] = {};
    QLabel *m_rightEllipsis = nullptr;
    QPushButton *m_last = nullptr;
    QPushButton *m_pageDown = nullptr;
    int m_currentPage = 0;
};
