#include "app/user_widget/reader_page_jump_button.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"

#include <QInputDialog>
#include <QStyle>

#include <algorithm>

ReaderPageJumpButton::ReaderPageJumpButton(std::function<void(int page)> onJump, QString pendingText, QWidget* parent)
    : PcReaderMenuIconAction(QIcon(), QString(), {}, false, parent), onJump_(std::move(onJump)),
      pendingText_(std::move(pendingText))
{
    setObjectName(QStringLiteral("reader-page-jump-action"));
    setMenuIcon(readerMenuIcon(ReaderMenuIcon::forward));
    pageEntry = [](QWidget* parent, int current, int total) -> std::optional<int> {
        bool ok = false;
        const int page = QInputDialog::getInt(parent, S::texts().jumpToPage(), S::texts().pageJumpRange(total), current, 1,
                                              total, 1, &ok);
        return ok ? std::optional<int>(page) : std::nullopt;
    };
    setPages(1, 0);
}

void ReaderPageJumpButton::setPages(int currentPage, int totalPages)
{
    if (currentPage == current_ && totalPages == total_) {
        return;
    }
    current_ = std::max(1, currentPage);
    total_ = totalPages;
    const bool counted = total_ >= 1;
    const QString label = counted ? S::texts().jumpToPage() : pendingText_;
    setToolTip(label);
    setAccessibleName(label);
    setOnPressed(counted ? std::function<void()>([this] { ask(); }) : std::function<void()>());
}

void ReaderPageJumpButton::ask()
{
    if (total_ < 1 || !pageEntry) {
        return;
    }
    const std::optional<int> page = pageEntry(window(), std::min(current_, total_), total_);
    if (page && *page >= 1 && *page <= total_ && onJump_) {
        onJump_(*page);
    }
}
