#pragma once

#include "app/model/book.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What the book details sheets are shown with. The details pages register the presenter;
// until they land the book opens in its reader instead.
struct BookInfoRequest {
    QPointer<QWidget> context;
    QString documentsPath;
    // The book at `initialIndex`, already reloaded.
    Book book;
    // The cover flies from the tapped cell (the cover file of `book`).
    bool coverTransition = false;
    bool switchTagInCurrentPage = false;
    // A pager over a series: its books, the tag-context flag and the series id.
    std::optional<qint64> seriesId;
    bool fromTag = false;
    int initialIndex = 0;
    QList<Book> seriesBooks;
    // The book at an index of the pager, reloaded (the initial one as given).
    std::function<QCoro::Task<Book>(int index)> bookAt;
};

class BookInfoSheets {
public:
    using Presenter = std::function<void(const BookInfoRequest&)>;
    static void setPresenter(Presenter presenter);
    // The details content: when set, the details open in the cover transition's sheet
    // route (the cover flying in when asked) instead of through the presenter.
    using DetailsBuilder = std::function<QWidget*(const BookInfoRequest&)>;
    static void setDetailsBuilder(DetailsBuilder builder);
    // How details appear over the window: in a sheet (the cover flying in when the request
    // asks), or, for a presenter, after the cover's flight. The widget side registers it
    // at start-up; without it the presenter opens them at once.
    struct Display {
        std::function<void(const BookInfoRequest&, QString cover, std::function<QWidget*()> builder)> sheet;
        std::function<void(const BookInfoRequest&, QString cover, std::function<void()> open)> flight;
    };
    static void setDisplay(Display display);
    static void show(const BookInfoRequest& request);
};
