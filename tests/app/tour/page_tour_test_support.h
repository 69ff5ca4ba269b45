#pragma once

#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class BookRoomPage;
class MainPage;
class PageNavigator;

// What the tour needs of the running application and its library.
struct TourApp {
    QWidget* window = nullptr;
    MainPage* mainPage = nullptr;
    PageNavigator* navigator = nullptr;
    QString documents;
    // The fixture books by what they are: "epub", "txt", "cbz", "pdf", "series1", "series2".
    std::function<qint64(const QString&)> bookId;
    qint64 seriesId = 0;
    qint64 tagId = 0;
    qint64 readingListId = 0;
};

// How a person leaves a page or sheet.
enum class TourLeave {
    escape,       // Escape on the focused widget
    closeButton,  // a visible close or back button of the surface (found by its object name)
    stays,        // a top page: it is left by choosing another destination
};

// One row of the tour: a page, sheet or menu, and how a person reaches it from its
// parent row (whose surface is on top when `open` runs). `open` answers the surface
// that must now be on top; `leave` says how it is left again. Rows are listed depth
// first: a row's parent comes before it.
struct TourRoute {
    QString route;
    QString parent; // empty: opened from the library home
    std::function<QWidget*(TourApp&)> open;
    TourLeave leave = TourLeave::escape;
    // For TourLeave::closeButton: the object name of the button.
    QString closeButton = {};
    // Where "on top" is probed, for a surface with nothing in its middle (a menu's bar).
    QString probe = {};
    // Runs once the row was left: puts away a state the row set up (a sync run it holds).
    std::function<void(TourApp&)> afterLeave = {};
};

// Every page, sheet and menu of the tour; a new page adds its rows here.
std::vector<TourRoute> tourRoutes();
// The rows of the mount import under "library", and of a book server's series under "mount".
void addMountImportTourRoutes(const std::function<void(TourRoute)>& add);
void addBookServerSeriesTourRoutes(const std::function<void(TourRoute)>& add);
// The rows of a flat library's home under "mount".
void addStreamHomeTourRoutes(const std::function<void(TourRoute)>& add);
// The rows of the stream library against a refused port and a server that never answers.
void addStreamServerTourRoutes(const std::function<void(TourRoute)>& add);
// The Sync page's sheets and kept copies under "settings/sync"; the Sync Status sheet's
// states, and a run under way, under "library".
void addSyncSettingsTourRoutes(const std::function<void(TourRoute)>& add);
// The Mount page's sheets and dialogs, under "settings/mount".
void addMountSettingsTourRoutes(const std::function<void(TourRoute)>& add);
void addSyncStatusTourRoutes(const std::function<void(TourRoute)>& add);
void addSyncingLibraryTourRoutes(const std::function<void(TourRoute)>& add);
// The text reader's search submenu, under "reader-epub".
void addReaderSearchTourRoutes(const std::function<void(TourRoute)>& add);

// Helpers for the rows.
namespace tour {
// Waits until `find` answers a visible widget; fails the test (and answers nullptr) when
// it never does.
QWidget* waitFor(const QString& what, const std::function<QWidget*()>& find);
// The topmost overlay (sheet, dialog, route) over the window that is not one of `before`.
QWidget* newOverlay(QWidget* window, const QList<QWidget*>& before);
QList<QWidget*> overlays(QWidget* window);
// Runs `action`, then waits for a new overlay over the window.
QWidget* overlayAfter(TourApp& app, const std::function<void()>& action, const QString& what);
// Runs `action`, then waits for what it opens: a new overlay or a new top page.
QWidget* surfaceAfter(TourApp& app, const std::function<void()>& action, const QString& what);
// Runs `action`, then waits for a new top page of the navigator.
QWidget* pageAfter(TourApp& app, const std::function<void()>& action, const QString& what);
// The library home, the first top page.
BookRoomPage* library(TourApp& app);
// Waits for the named button under `root`, clicks it and waits for the page (or, when
// `page` is false, the overlay) it opens.
QWidget* clickFor(TourApp& app, QWidget* root, const QString& name, bool page);
// The topmost overlay over the window, or nullptr.
QWidget* topOverlay(TourApp& app);
// Opens the item `key` of the More menu behind the bar button `button` under `root`, and
// waits for what it opens.
QWidget* moreItem(TourApp& app, QWidget* root, const QString& button, const QString& key);
// The named visible child of `root` (any type).
QWidget* child(QWidget* root, const QString& objectName);
// A click in the middle of a widget, as a person makes it.
void click(QWidget* widget);
// Brings up what holds a surface's close button when it is not shown (a reader's menu).
void revealClose(QWidget* surface);
// The cover style as the appearance settings store it ("modern" or "realistic").
void setTourCoverStyle(const QString& style);
// The names of the folders and books the rows' stand-in servers list (not in the
// database until a scan writes them): names, the same in every language.
QSet<QString> fixtureNames();
} // namespace tour
