#pragma once

#include "app/model/book.h"
#include "app/model/home_library_layout.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QPointer>

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <optional>

class BookRoomPageController;
class MorphingMenuButton;
class LibraryCommandBar;
class LibraryFileDropTarget;
class LocalLibraryView;
class StreamBookController;
class StreamLibraryView;
class SyncServiceController;
class TagBookPageController;
class QToolButton;
class QVBoxLayout;

// The library page: the command bar over the local library, which sits in the file
// drop target. Opened with a section it shows that one home section full-page. The
// library controller may be registered after the page is made: until `attachLibrary`
// finds it the body is the import entry.
class BookRoomPage : public QWidget {
    Q_OBJECT
public:
    // What the page shows beside the local library: the sync whose runs its status button
    // follows and whose monitor it opens, the stream library a selected mount is shown
    // through, and the categories' tag list its tag sheets follow. Any may be missing (no
    // sync, a test of the local library alone); a section page opened from this page is
    // handed this page's.
    struct Parts {
        QPointer<SyncServiceController> sync;
        QPointer<StreamBookController> stream;
        QPointer<TagBookPageController> tags;
    };

    explicit BookRoomPage(std::optional<HomeLibrarySection> section = std::nullopt, Parts parts = {},
                          QWidget* parent = nullptr);

    // Builds the library body once the library controller is registered; safe to repeat.
    void attachLibrary();
    // Follows the runs of `sync` (the status button); the application hands it once it exists.
    void attachSync(SyncServiceController* sync);
    // Follows the selected mount into stream mode through `stream`; again once the mounts
    // are registered.
    void attachStream(StreamBookController* stream);
    // The tag list the page's tag sheets follow; the application hands it once it exists.
    void attachTags(TagBookPageController* tags);

    const std::optional<HomeLibrarySection>& section() const { return section_; }
    const HomeLibraryLayout& homeLayout() const { return homeLayout_; }
    LibraryCommandBar* commandBar() const { return commandBar_; }
    LocalLibraryView* localView() const { return localView_; }
    LibraryFileDropTarget* dropTarget() const { return dropTarget_; }
    // The body of the selected mount; nullptr while the local library shows.
    StreamLibraryView* streamView() const { return streamView_; }
    // A mount is selected: the stream body and its menus replace the local ones.
    bool isStreamMode() const;

    bool supportsCustomHome() const;
    bool allowBookSelection() const;
    // The page title in force now.
    QString title() const;
    // Selection mode with nothing selected, or only `initialBook`; nothing where this
    // page offers no selection.
    void enterLocalBookSelectMode(std::optional<Book> initialBook = std::nullopt);
    // The long-press menu of a book cover, built from the settings in force now.
    QList<LongPressMenuItem> buildBookMenu(const Book& book);
    // A series tile's management menu, from the series row as it is when the menu opens:
    // nothing for a series that is gone.
    static QCoro::Task<QList<LongPressMenuItem>> buildSeriesMenu(QPointer<BookRoomPage> page, QVariantMap row);
    // The series page over `context`, for a library tile, a search result or a link.
    // `onChanged` is the opener's own refresh, after the library's; `bookIds` opens the
    // series in tag-series mode (the books of tag `tagId` only). The series page's one
    // builder: it hands the page the library and the categories' tag list registered now.
    static void openSeriesPage(QWidget* context, QPointer<SyncServiceController> sync, qint64 seriesId,
                               std::optional<qint64> subSeriesId,
                               std::function<void()> onChanged = {}, std::optional<QList<qint64>> bookIds = std::nullopt,
                               std::optional<qint64> tagId = std::nullopt);
    // Pushes the one-section page "/library/<name>"; closing it ends any selection.
    void openHomeSection(HomeLibrarySection section);
    // Reopens the most recent book at launch, holding the splash until it is done.
    static QCoro::Task<> autoOpenLastReadOnLaunch(QPointer<BookRoomPage> page);
    QToolButton* searchButton() const { return searchButton_; }
    // The layout editor in a sheet; a saved layout is stored and shown.
    static QCoro::Task<> editHome(QPointer<BookRoomPage> page);
    // Makes `layout` the home's layout and stores it.
    void setHomeLayout(HomeLibraryLayout layout);

private:
    void rebuildCommandBar();
    void placeSearchButton();
    void resizeEvent(QResizeEvent* event) override;
    QToolButton* buildSortMenu();
    QToolButton* buildMoreMenu();
    QToolButton* buildSelectionMenu();
    // Opens the page of the books with notes.
    QToolButton* buildNotesButton();
    // Shows the stream body while a mount is selected, the local one otherwise.
    void followMount();
    QToolButton* buildStreamSortMenu();
    QToolButton* buildStreamMoreMenu();
    // A flat library's selection: select all; the cancel button ends it.
    QToolButton* buildStreamSelectionMenu();

    std::optional<HomeLibrarySection> section_;
    HomeLibraryLayout homeLayout_;
    QPointer<BookRoomPageController> library_;
    QVBoxLayout* layout_;
    LibraryCommandBar* commandBar_ = nullptr;
    // A change came while this menu of the bar was open: the bar is made again once it closes.
    QPointer<MorphingMenuButton> commandBarWaitsFor_;
    LibraryFileDropTarget* dropTarget_;
    QVBoxLayout* bodyLayout_;
    QWidget* importEntry_ = nullptr;
    LocalLibraryView* localView_ = nullptr;
    StreamLibraryView* streamView_ = nullptr;
    // The stream library the page shows a mount through, once it is handed in.
    StreamBookController* streamLibrary() const;
    QPointer<StreamBookController> stream_;
    QPointer<SyncServiceController> sync_;
    QPointer<TagBookPageController> tags_;
    // What the library's sheets and actions act on, as handed in now.
    LibraryParts libraryParts() const;
    bool lastSelectMode_ = false;
    bool syncAttached_ = false;
    QToolButton* searchButton_ = nullptr;
};
