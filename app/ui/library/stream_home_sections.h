#pragma once

#include "app/model/home_library_layout.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class ReadingListsController;
class StreamBookController;
class StreamHomeCovers;
class StreamLoadScope;

// The customised home of a flat library inside the stream body: the series, the books
// and the random and recently added books in the order and with the rows the home
// layout gives, each under its header, and the "Edit home" button. On a page of one
// section (the header's "more" route) that section alone, all of it. The books stay the
// body's own grid; the other sections are widgets of the body's viewport, made again
// only when their list or the width changes, and they ask for the metadata of the
// books they show while those are on screen.
class StreamHomeSections : public QObject {
    Q_OBJECT
public:
    using Piece = StreamLibraryView::Piece;
    static constexpr double headerHeight = 58;
    static constexpr double editHomeHeight = 64;
    static constexpr double sectionPageSpacer = 100;

    // `readingLists`: the lists the home shows of this library (none: no lists section).
    StreamHomeSections(StreamBookController& stream, ReadingListsController* readingLists,
                       std::optional<HomeLibrarySection> section, QWidget* viewport);
    ~StreamHomeSections() override;

    const std::optional<HomeLibrarySection>& section() const { return section_; }
    void setHomeLayout(HomeLibraryLayout layout) { layout_ = std::move(layout); }
    const HomeLibraryLayout& homeLayout() const { return layout_; }
    // What a tap on a book of a section does (the body's own rule for its tiles).
    void setOpenBook(StreamLibraryView::OpenBook open) { openBook_ = std::move(open); }
    void setOpenSeries(std::function<void(qint64 seriesId)> open) { openSeries_ = std::move(open); }
    // A tap on the header of the series or the books: the page of that section.
    void setOpenSection(std::function<void(HomeLibrarySection)> open) { openSection_ = std::move(open); }
    void setEditHome(std::function<void()> edit) { editHome_ = std::move(edit); }
    // The long-press menu of a book of a section: the grid's tile menu (set by the body).
    void setBookMenu(std::function<QList<LongPressMenuItem>(const CloudFileInfo&)> menu) { bookMenu_ = std::move(menu); }
    QList<LongPressMenuItem> bookMenu(HomeLibrarySection section, int index) const;

    // The body's pieces for a flat library: the home in layout order, or one section's
    // page. Any other library keeps its body as it is. `settled` is neither loading nor
    // failed; the books grid is cut to the layout's rows on the home.
    QList<Piece> arrange(QList<Piece> body, double width, double coverWidth, bool settled);
    // The books on screen in the sections ask for their metadata; the others let go.
    void updateVisibleLoads();

    StreamHomeCovers* covers(HomeLibrarySection section) const;
    QWidget* header(HomeLibrarySection section) const;
    QWidget* editHomeButton() const { return editHome_ ? editHomeBand_.data() : nullptr; }
    // The long-press menu of a series tile: its books marked read or unread.
    QList<LongPressMenuItem> seriesMenu(const QVariantMap& row);

signals:
    // What the sections show changed outside the stream controller (the reading lists).
    void changed();

private:
    bool supportsCustomHome() const;
    QWidget* headerFor(HomeLibrarySection section, std::optional<int> count);
    // The section's covers laid out as asked, made once and kept while they show the same.
    StreamHomeCovers* coversFor(HomeLibrarySection section, bool oneRow, double width, double coverWidth, int limit);
    Piece widgetPiece(const QString& key, QWidget* widget) const;
    void openEntry(HomeLibrarySection section, int index);
    // The library's reading lists as a row of cards under their header; none without lists.
    QList<Piece> readingListPieces();

    StreamBookController& stream_;
    std::optional<HomeLibrarySection> section_;
    QPointer<QWidget> viewport_;
    HomeLibraryLayout layout_ = HomeLibraryLayout::defaults();
    StreamLibraryView::OpenBook openBook_;
    std::function<void(qint64)> openSeries_;
    std::function<void(HomeLibrarySection)> openSection_;
    std::function<void()> editHome_;
    std::function<QList<LongPressMenuItem>(const CloudFileInfo&)> bookMenu_;
    QHash<int, QPointer<QWidget>> headers_;
    QHash<int, QString> headerTexts_;
    QHash<int, QPointer<StreamHomeCovers>> covers_;
    QHash<int, QPointer<QWidget>> rows_;
    QPointer<QWidget> editHomeBand_;
    QPointer<ReadingListsController> readingLists_;
    QPointer<QWidget> readingListsRow_;
    QString readingListsSignature_;
    std::unique_ptr<StreamLoadScope> loads_;
};
