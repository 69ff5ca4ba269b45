#pragma once

#include "app/ui/library/stream_book_cover.h"

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QListWidget;

// Draws each item of a list of remote books as the stream grid's tile, read when it is
// drawn: the cover or the default one, the title, type, progress and selection check. The
// item's `Qt::UserRole` is the index the page's `coverOf` answers for.
class StreamTileDelegate : public QStyledItemDelegate {
public:
    using CoverOf = std::function<std::optional<StreamBookCover>(int index)>;

    // Installs itself on `list`, which is drawn again as covers arrive.
    StreamTileDelegate(QListWidget* list, CoverOf coverOf);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QListWidget* list_;
    CoverOf coverOf_;
};
