/*
 * Holds the state a reader page shows, namely menus, search, colours, bookmarks and annotations,
 * and emits changed() when it alters that state. Bookmarks and annotations live in
 * ReaderMarkStore; after a write the list is loaded again and sorted into reading order instead of
 * being patched in memory. Annotation edits are queued one behind the other, so that the lookup
 * and the write of one edit are not mixed with those of the next. Code that resumes after a
 * database call checks a QPointer before storing its result, since the page may have been closed
 * by then.
 */
#include "app/page_controller/read_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/reader_mark_store.h"
#include "app/errors/stack_trace.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/location/reader_location.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// One step of a location path, or the character offset after a colon.
struct CfiSegment {
    qint64 number = 0;
    bool isOffset = false;
};

// Strips the wrapper and splits the path at its slashes: "epubcfi(/6/4!/8)" gives the numbers 6, 4
// and 8. Commas are only removed, so the parts of a range run on as one path. A step that is not a
// plain number reads as 0.
std::vector<CfiSegment> cfiSegments(QString text)
{
    if (text.startsWith(lit("epubcfi("))) {
        text.remove(0, 8);
        if (text.startsWith(u'/')) {
            text.remove(0, 1);
        }
    }
    text.remove(u')');
    text.remove(u',');
    std::vector<CfiSegment> segments;
    for (const QString& part : text.split(u'/', Qt::SkipEmptyParts)) {
        CfiSegment segment;
        const qsizetype colon = part.indexOf(u':');
        if (colon >= 0) {
            segment.isOffset = true;
            QString digits;
            for (qsizetype i = colon + 1; i < part.size() && part[i].isDigit(); ++i) {
                digits += part[i];
            }
            segment.number = digits.toLongLong();
        } else {
            segment.number = QString(part).remove(u'!').toLongLong();
        }
        segments.push_back(segment);
    }
    return segments;
}

// Contents ids down to `id`, found depth first without recursion.
QString pathTo(const QList<QVariantMap>& toc, const QString& id)
{
    struct Frame {
        const QList<QVariantMap>* items;
        qsizetype next;
    };
    // Each frame remembers which list it walks and the next item in it, so after a child list is
    // finished the walk goes on with the parent's next sibling.
    std::vector<Frame> stack{{&toc, 0}};
    QStringList path;
    std::deque<QList<QVariantMap>> lists;  // child lists converted so far; a deque keeps them in place
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.items->size()) {
            stack.pop_back();
            // Every frame except the first added one id to the path when it was pushed. The first
            // has none to take back, hence the check.
            if (!path.isEmpty()) {
                path.removeLast();
            }
            continue;
        }
        const QVariantMap& item = (*frame.items)[frame.next++];
        const QString itemId = item.value(lit("id")).toString();
        if (itemId == id) {
            // For a chapter "b" below "a" the path already holds "a", so the result is "a.b".
            path.append(itemId);
            return path.join(u'.');
        }
        QList<QVariantMap> sub;
        for (const QVariant& child : item.value(lit("subitems")).toList()) {
            sub.append(child.toMap());
        }
        if (!sub.isEmpty()) {
            lists.push_back(std::move(sub));
            path.append(itemId);
            // push_back may move the frames to new memory, which leaves the reference `frame`
            // dangling; it must not be used after this point.
            stack.push_back({&lists.back(), 0});
        }
    }
    return lit("0");
}

} // namespace

// ---- menus ---------------------------------------------------------------------------

void ReadPageController::setMenus(bool read, bool tts, bool autoTurn, bool search)
{
    showReadMenu = read;
    showTtsMenu = tts;
    showAutoPageTurnMenu = autoTurn;
    showSearchMenu = search;
    emit changed();
}

// Toggles the read menu and closes the rest. While search results are active it brings back the
// search menu instead, as do the two openers below.
void ReadPageController::showMenu()
{
    if (searching) {
        openSearchMenu();
        return;
    }
    setMenus(!showReadMenu, false, false, false);
}

void ReadPageController::openTtsMenu()
{
    if (searching) {
        openSearchMenu();
        return;
    }
    setMenus(false, true, false, false);
}

void ReadPageController::openAutoPageTurnMenu()
{
    if (searching) {
        openSearchMenu();
        return;
    }
    setMenus(false, false, true, false);
}

void ReadPageController::openSearchMenu()
{
    setMenus(false, false, false, true);
}

// Leaves `searching` as it is, so after a search the next showMenu() opens the search menu again;
// clearSearchState() ends that.
void ReadPageController::closeAllMenus()
{
    setMenus(false, false, false, false);
}

void ReadPageController::switchTtsMenuToReadMenu()
{
    setMenus(true, false, false, false);
}

void ReadPageController::switchAutoPageTurnMenuToReadMenu()
{
    setMenus(true, false, false, false);
}

// ---- search --------------------------------------------------------------------------

void ReadPageController::setSearchResults(QString query, QList<QVariantMap> results)
{
    searchQuery = std::move(query);
    searchResults = std::move(results);
    selectedSearchResult = -1;
    searching = !searchResults.isEmpty();
    emit changed();
}

void ReadPageController::selectSearchResult(int index)
{
    selectedSearchResult = index;
    searching = !searchResults.isEmpty();
    emit changed();
}

void ReadPageController::clearSearchState()
{
    searching = false;
    searchQuery.clear();
    searchResults.clear();
    selectedSearchResult = -1;
    showSearchMenu = false;
    emit changed();
}

// ---- other state ---------------------------------------------------------------------

void ReadPageController::cantTouch(bool blocked)
{
    touchBlocked = blocked;
    emit changed();
}

QCoro::Task<> ReadPageController::updateThemesData()
{
    QPointer<ReadPageController> self(this);
    SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllThemes();
    if (self) {
        self->themes = rows;
        emit self->changed();
    }
}

// Takes exactly six hex digits without "#": "ff8800" becomes the opaque 0xFFFF8800. Other input
// leaves the colour alone and emits nothing.
void ReadPageController::changeEditColor(const QString& hex)
{
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (hex.size() != 6 || !ok) {
        return;
    }
    editColor = QColor::fromRgba(0xFF000000u | value);
    emit changed();
}

void ReadPageController::changeFontColor(QColor color)
{
    fontColor = color;
    emit changed();
}

void ReadPageController::changeTheme(QColor color)
{
    backgroundColor = color;
    emit changed();
}

// Call it after toc or chapterId changes, as the path is not kept up to date by itself. An id
// missing from the contents gives "0".
void ReadPageController::updateChapterPath()
{
    chapterPath = pathTo(toc, chapterId);
    emit changed();
}

// ---- bookmarks and annotations -------------------------------------------------------

QCoro::Task<> ReadPageController::loadBookmarks(bool stream, qint64 id)
{
    QPointer<ReadPageController> self(this);
    SqlRows rows = co_await ReaderMarkStore::bookmarks(stream, id);
    // The stable sort keeps the store's order for bookmarks at the same percentage. Only local
    // rows are touched here, so the check for a deleted page can wait until they are assigned.
    std::stable_sort(rows.begin(), rows.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(lit("percent")).toDouble() < b.value(lit("percent")).toDouble();
    });
    if (self) {
        self->bookmarks = rows;
        emit self->changed();
    }
}

QCoro::Task<> ReadPageController::loadAnnotations(bool stream, qint64 id)
{
    QPointer<ReadPageController> self(this);
    SqlRows rows = co_await ReaderMarkStore::annotations(stream, id);
    std::stable_sort(rows.begin(), rows.end(), [](const QVariantMap& a, const QVariantMap& b) {
        // Locations cannot be sorted as text, where "/10" would come before "/4"; compareCfi()
        // compares the numbers.
        return compareCfi(a.value(lit("cfi")).toString(), b.value(lit("cfi")).toString()) < 0;
    });
    if (self) {
        self->annotations = rows;
        emit self->changed();
    }
}

QCoro::Task<> ReadPageController::getBookmark(qint64 bookId)
{
    co_await loadBookmarks(false, bookId);
}

QCoro::Task<> ReadPageController::getStreamBookmarks(qint64 streamBookId)
{
    co_await loadBookmarks(true, streamBookId);
}

// The task ends once the bookmark is stored. The reload runs detached, so `bookmarks` may still
// hold the old list when the caller continues; the changed() from loadBookmarks() tells when it is
// new. The other bookmark writers work the same way.
QCoro::Task<> ReadPageController::addBookmark(qint64 bookId, QString title, QString cfi, QString describe, double percent)
{
    co_await ReaderMarkStore::addBookmark(false, bookId, title, cfi, describe, percent);
    launchDetached(loadBookmarks(false, bookId), lit("Bookmark reload"));
}

QCoro::Task<> ReadPageController::addStreamBookmark(qint64 streamBookId, QString title, QString cfi, QString describe,
                                                    double percent)
{
    co_await ReaderMarkStore::addBookmark(true, streamBookId, title, cfi, describe, percent);
    launchDetached(loadBookmarks(true, streamBookId), lit("Bookmark reload"));
}

QCoro::Task<> ReadPageController::removeBookmark(QString cfi, qint64 bookId)
{
    co_await ReaderMarkStore::removeBookmark(false, bookId, cfi);
    launchDetached(loadBookmarks(false, bookId), lit("Bookmark reload"));
}

QCoro::Task<> ReadPageController::removeStreamBookmark(QString cfi, qint64 streamBookId)
{
    co_await ReaderMarkStore::removeBookmark(true, streamBookId, cfi);
    launchDetached(loadBookmarks(true, streamBookId), lit("Bookmark reload"));
}

QCoro::Task<> ReadPageController::getAnnotations()
{
    co_await loadAnnotations(false, bookId);
}

QCoro::Task<> ReadPageController::getStreamAnnotations()
{
    if (streamBook) {
        co_await loadAnnotations(true, streamBook->streamBookId.value_or(0));
    }
}

// A snapshot of everything an edit needs. Queued edits run later, when the selection, the colour
// or even the open book may have changed. No type means that the annotation is to be deleted.
struct ReadPageController::AnnotationEdit {
    ReaderLocation location;
    QString cfi;
    std::optional<QString> type;
    QString color;
    QString text;
    QString note;
    bool isStream = false;
    qint64 id = 0;  // the book id, or the stream book id
};

SharedFuture<void> ReadPageController::editAnnotation(const NativeReaderSession& session)
{
    // Refused before the queue is touched, so a failed call holds up no later edit.
    if (!session.location()) {
        return SharedFuture<void>::failed(std::make_exception_ptr(StateError(lit("Reader has no location"))));
    }
    AnnotationEdit edit{*session.location(), selectionLocation, annotationType, annotationColor, selectedText,
                        annotationNote, isStream, isStream && streamBook ? streamBook->streamBookId.value_or(0) : bookId};
    // Two completers serve two readers: `done` gives the caller the result or the error, `link`
    // only tells the next edit that it may start. If A is running when B is called, B waits for
    // A's link and leaves its own at the end of the chain for a later C.
    Completer<void> link;
    Completer<void> done;
    SharedFuture<void> before = annotationChain_;
    annotationChain_ = link.future();
    runEdit(QPointer<ReadPageController>(this), before, link, done, std::move(edit));
    return done.future();
}

QCoro::Task<> ReadPageController::runEdit(QPointer<ReadPageController> self, SharedFuture<void> before,
                                          Completer<void> link, Completer<void> done, AnnotationEdit edit)
{
    co_await before;  // a link never fails
    try {
        co_await applyEdit(self, std::move(edit));
        done.complete();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        reportBackgroundError(lit("Annotation edit"), errorText(error) + u'\n' + currentStackTrace());
        done.completeError(error);
    }
    // Reached after success and after a caught error alike. If it were skipped, every later edit
    // would wait forever.
    link.complete();
}

// Writes first and looks at the controller afterwards, so an edit already queued is still stored
// when the reader closes.
QCoro::Task<> ReadPageController::applyEdit(QPointer<ReadPageController> self, AnnotationEdit edit)
{
    const SqlRows stored = co_await ReaderMarkStore::annotationsAt(edit.isStream, edit.id, edit.cfi);
    const std::optional<qint64> storedId =
        stored.isEmpty() ? std::nullopt : std::optional<qint64>(stored.first().value(lit("annotation_id")).toLongLong());
    // A type with a stored row updates that row, and a type without one inserts a new row. No type
    // deletes the stored row, or does nothing if there is none.
    if (edit.type) {
        if (storedId) {
            co_await ReaderMarkStore::updateAnnotation(edit.isStream, *storedId, *edit.type, edit.color, edit.text,
                                                       edit.note);
        } else {
            // The store takes a percentage, so a fraction of 0.25 is written as 25. Position and
            // chapter title are written only on insert; an update leaves them alone.
            co_await ReaderMarkStore::insertAnnotation(edit.isStream, edit.id, edit.cfi, *edit.type, edit.color,
                                                       edit.text, edit.location.bookFraction * 100, edit.note,
                                                       edit.location.chapterTitle);
        }
    } else if (storedId) {
        co_await ReaderMarkStore::deleteAnnotation(edit.isStream, *storedId);
    }
    if (!self) {
        co_return;
    }
    if (!edit.isStream) {
        // The stream branch reloads only if that stream book is still open, so the list of another
        // one is not overwritten with these rows.
        co_await self->loadAnnotations(false, edit.id);
    } else if (self->streamBook && self->streamBook->streamBookId == edit.id) {
        co_await self->loadAnnotations(true, edit.id);
    }
}

// Returns a negative number, 0 or a positive number, as a sort expects. Two "txtloc(" locations go
// to their own comparison; anything else is compared step by step.
int ReadPageController::compareCfi(const QString& a, const QString& b)
{
    if (a.startsWith(lit("txtloc(")) && b.startsWith(lit("txtloc("))) {
        return compareReaderLocations(a, b);
    }
    const std::vector<CfiSegment> left = cfiSegments(a);
    const std::vector<CfiSegment> right = cfiSegments(b);
    const size_t shorter = std::min(left.size(), right.size());
    for (size_t i = 0; i < shorter; ++i) {
        if (left[i].number != right[i].number) {
            return left[i].number < right[i].number ? -1 : 1;
        }
        if (left[i].isOffset != right[i].isOffset) {
            return left[i].isOffset ? 1 : -1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    // With all shared steps equal, the shorter path comes first: 6, 4 sorts before 6, 4, 2, so a
    // container precedes what lies inside it.
    return left.size() < right.size() ? -1 : 1;
}
