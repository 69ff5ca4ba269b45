#pragma once

#include "app/ui/library/book_lines_view.h"

#include <QPointer>

class ReadingListsController;

// The books of the controller's selected reading list, one per line; a click opens the
// book. It follows the controller, so a change to the list shows at once.
class ReadingListBooksPage : public BookLinesView {
    Q_OBJECT
public:
    ReadingListBooksPage(ReadingListsController& lists, QString documentsPath, QWidget* parent = nullptr);

private:
    void refresh();

    QPointer<ReadingListsController> lists_;
};
