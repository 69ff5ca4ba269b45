#include "app/ui/library/library_recent_row.h"

bool LibraryRecentRow::isStale(const QStringList& signature, bool compact) const
{
    return signature != signature_ || compact != compact_;
}

void LibraryRecentRow::drop(QStringList signature, bool compact)
{
    if (row_) {
        // A card of it may be the one being tapped: hidden now, deleted once the tap is over.
        row_->hide();
        row_->deleteLater();
        row_ = nullptr;
    }
    signature_ = std::move(signature);
    compact_ = compact;
}
