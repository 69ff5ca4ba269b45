#pragma once

#include "app/user_widget/pc_reader_menu_icon_action.h"

#include <functional>
#include <optional>

// The reader menu's page jump: once the book's pages are counted it asks for a page
// number and jumps there; before that it is disabled and says why.
class ReaderPageJumpButton : public PcReaderMenuIconAction {
    Q_OBJECT
public:
    // Asks for a page in 1..total, starting at current; none when the user cancels.
    using PageEntry = std::function<std::optional<int>(QWidget* parent, int current, int total)>;

    ReaderPageJumpButton(std::function<void(int page)> onJump, QString pendingText, QWidget* parent = nullptr);

    void setPages(int currentPage, int totalPages);
    int currentPage() const { return current_; }
    int totalPages() const { return total_; }

    // Tests replace the number dialog.
    PageEntry pageEntry;

private:
    void ask();

    std::function<void(int)> onJump_;
    QString pendingText_;
    int current_ = 1;
    int total_ = -1;
};
