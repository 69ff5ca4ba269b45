#pragma once

#include "app/model/reader_scroll_controller.h"

// The controller of a pager: a scrolled view one page per viewport that starts at a given
// page and keeps its page when its view is rebuilt. Before a view attaches, `page` is the
// initial page.
class PagerController : public ReaderScrollController {
    Q_OBJECT
public:
    explicit PagerController(int initialPage = 0, QObject* parent = nullptr)
        : ReaderScrollController(parent), initialPage_(initialPage)
    {
    }

    int initialPage() const { return initialPage_; }
    bool isAttached() const { return singlePosition() != nullptr; }
    // The page shown now (fractional while moving).
    double currentPage() const { return isAttached() ? page() : initialPage_; }
    // Jumps, or remembers the page as the initial one while no view is attached.
    void showPage(int page)
    {
        if (isAttached()) {
            jumpToPage(page);
        } else {
            initialPage_ = page;
        }
    }

private:
    int initialPage_;
};
