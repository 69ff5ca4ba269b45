/*
 * Turns a request to open a book into a reader or a details sheet, with one process-wide slot
 * deciding whether the request may run. openBook and reloadForDetails claim the slot with
 * beginBookAction, which also starts the overlay delay, and give it back with endBookAction on
 * success and failure alike. Opening rereads the book's row, downloads the book if the row says
 * remote, writes the opening time, builds a reader request by type and hands the page to
 * openReaderRoute. The pointer to the calling widget is tested again after waits, because the
 * widget can be destroyed while a coroutine is suspended.
 */
#include "app/page_controller/book_open_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/service/recent_reading_order.h"
#include "app/service/shown_task.h"
#include "platform/cancel_token.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// The slot shared by all openings. key is set while an action runs, cancelTimer while its overlay
// delay is pending, and overlayShown once an overlay is up that endBookAction has to close.
struct ActionState {
    std::optional<QString> key;
    std::function<void()> cancelTimer;
    bool overlayShown = false;
};

// A function-local static is built on first use, so the order in which source files initialise
// does not matter. Nothing here locks, so the slot must be used from the UI thread only.
ActionState& state()
{
    static ActionState current;
    return current;
}

// Empty until setDelayStarter fills it; startDelay then uses a real QTimer.
BookOpenService::DelayStarter& delayStarter()
{
    static BookOpenService::DelayStarter starter;
    return starter;
}

// Empty means that run writes the current system time.
std::function<QDateTime()>& openingClock()
{
    static std::function<QDateTime()> now;
    return now;
}

// Calls fire once after wait and returns a function that calls it off. The timer has no parent, so
// it is freed on one of two paths: after it fires or when it is cancelled.
std::function<void()> startDelay(std::chrono::milliseconds wait, std::function<void()> fire)
{
    if (delayStarter()) {
        return delayStarter()(wait, std::move(fire));
    }
    // The QPointer turns null when the timer is deleted, so a cancel function kept longer than the
    // timer does nothing instead of touching freed memory.
    QPointer<QTimer> timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)]() {
        fire();
        // deleteLater and not delete, because this lambda runs inside the timer's own signal.
        timer->deleteLater();
    });
    timer->start(wait);
    return [timer]() {
        // Between firing and the deferred deletion the pointer is still set; stopping again and a
        // second deleteLater have no effect then.
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    };
}

// The stored function is taken out before it is called, so a second or nested call finds nothing
// left to cancel.
void cancelTimer()
{
    if (auto cancel = std::exchange(state().cancelTimer, nullptr)) {
        cancel();
    }
}

// Looked up at each use and tested for null by the callers: without a main controller an action
// runs as usual, just with no overlay.
MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

void showLoading(const QString& bookName)
{
    if (MainController* main = mainController()) {
        MainController::LoadingOptions options;
        options.fileName = bookName;
        main->loadingUpdate(S::texts().loading(), S::texts().loading(), options);
    }
}

// "null" is the first page; anything else must be a decimal page number.
int entryPage(const QString& lastRead)
{
    if (lastRead == QLatin1String("null")) {
        return 0;
    }
    bool ok = false;
    const int page = lastRead.toInt(&ok, 10);
    // toInt alone would accept a sign, so "+3" or "-2" would pass as a page. The digit check
    // refuses both, as well as an empty text; a number too large for int already fails through ok.
    const bool plain = !lastRead.isEmpty() && std::all_of(lastRead.begin(), lastRead.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    if (!ok || !plain) {
        throw FormatError(QStringLiteral("Not a page number: ") + lastRead);
    }
    return page;
}

// Wraps a book already in hand in a task, so that both answers of bookAt have the same type
// without another database read.
QCoro::Task<Book> readyBook(Book book)
{
    co_return book;
}

// Fills the fields that both kinds of details sheet share; showSeriesBookInfo adds the series
// fields itself.
BookInfoRequest detailsRequest(QPointer<QWidget> context, const QString& documentsPath, const Book& book,
                               bool coverTransition, bool switchTagInCurrentPage)
{
    BookInfoRequest request;
    request.context = context;
    request.documentsPath = documentsPath;
    request.book = book;
    request.coverTransition = coverTransition;
    request.switchTagInCurrentPage = switchTagInCurrentPage;
    return request;
}

// A QPointer clears itself when its widget is destroyed, so this test only holds until the next
// co_await and has to be repeated after it.
bool isMounted(const QPointer<QWidget>& context)
{
    return !context.isNull();
}

} // namespace

// A remote book is refused even with the setting on, since its file would have to be downloaded
// before it could be read.
bool BookOpenService::shouldDirectRead(const Book& book, bool singleClickDirectRead)
{
    return singleClickDirectRead && book.syncStatus != QLatin1String("remote");
}

// "EPUB" gives "epub", the spelling used in the stored file's name. "pdf" and "Comic" give none,
// so run has to branch them off before it asks here.
std::optional<QString> BookOpenService::pathExtensionForReader(const QString& type)
{
    static const QSet<QString> textTypes = {QStringLiteral("epub"), QStringLiteral("mobi"), QStringLiteral("azw"),
                                            QStringLiteral("azw3"), QStringLiteral("azw4"), QStringLiteral("azw2"),
                                            QStringLiteral("txt"),  QStringLiteral("md"),   QStringLiteral("markdown")};
    const QString lower = type.toLower();
    if (!textTypes.contains(lower)) {
        return std::nullopt;
    }
    return lower;
}

std::optional<QString> BookOpenService::currentActionKey()
{
    return state().key;
}

void BookOpenService::setDelayStarter(DelayStarter starter)
{
    delayStarter() = std::move(starter);
}

void BookOpenService::setClock(std::function<QDateTime()> now)
{
    openingClock() = std::move(now);
}

// Claims the slot, or returns false and changes nothing when an action already holds it, even one
// for the same book. A caller that gets true must call endBookAction with the same key on every
// way out, or no later action can start.
bool BookOpenService::beginBookAction(const QString& key, const QString& bookName)
{
    ActionState& current = state();
    if (current.key) {
        return false;
    }
    current.key = key;
    current.overlayShown = false;
    cancelTimer();
    current.cancelTimer = startDelay(std::chrono::milliseconds(300), [key, bookName]() {
        ActionState& now = state();
        // The timer has fired, so there is nothing left to cancel.
        now.cancelTimer = nullptr;
        // A delay that outlived its action must not raise an overlay that nobody would close,
        // hence the comparison of keys. overlayShown is set only when there is a main controller
        // to show the overlay.
        if (now.key == key && mainController()) {
            now.overlayShown = true;
            showLoading(bookName);
        }
    });
    return true;
}

// Releases the slot for its holder only: a call with another key, or a second call with the same
// one, leaves a running action alone.
void BookOpenService::endBookAction(const QString& key)
{
    ActionState& current = state();
    if (current.key != key) {
        return;
    }
    cancelTimer();
    current.key.reset();
    // Only an overlay raised by this action is closed. An action that ends before the delay fires
    // leaves other loading displays untouched.
    const bool shown = std::exchange(current.overlayShown, false);
    if (shown) {
        if (MainController* main = mainController()) {
            main->loadingEnd();
        }
    }
}

// The caller's copy of the book can be older than its row, so the row is read again. When the row
// is gone, the given book comes back unchanged rather than as an error.
QCoro::Task<Book> BookOpenService::loadLatestBook(Book book)
{
    const SqlRows rows = co_await Ops::queryData(book.bookId);
    if (rows.isEmpty()) {
        co_return book;
    }
    Book latest = Book::fromMap(rows.front());
    co_return latest;
}

QCoro::Task<std::optional<QString>> BookOpenService::loadSeriesStyle(Book book)
{
    bool ok = false;
    // The series id is text, and the "null" of a book outside any series does not parse as a
    // number, so such a book gets no style and costs no query.
    const qint64 seriesId = book.seriesId.toLongLong(&ok);
    if (!ok) {
        co_return std::nullopt;
    }
    // The comparisons are case-sensitive; any type other than "pdf" and "Comic" uses the novel
    // style.
    const QString kind = book.type == QLatin1String("pdf")     ? QStringLiteral("pdf")
                         : book.type == QLatin1String("Comic") ? QStringLiteral("comic")
                                                               : QStringLiteral("novel");
    co_return co_await Ops::querySeriesStylePresetData(seriesId, kind);
}

QCoro::Task<> BookOpenService::openReaderRoute(QWidget* page, QString bookKey, OpenOptions options)
{
    if (ReaderSpeechSessionController::hasActiveSession()) {
        // Awaited before the route changes, so the speech session has dealt with the new book's
        // key, such as "book:12", by the time its reader appears.
        co_await ReaderSpeechSessionController::instance().prepareForBook(bookKey);
    }
    MainController* main = mainController();
    // The page is wrapped before the splash is told that a reader opens; from here on page is the
    // wrapper, and that is what goes on the route.
    if (main && main->launchSplash().isRestoring()) {
        page = ReaderPages::inLaunchScope(main->launchSplash(), page);
    }
    if (main) {
        main->launchSplash().readerOpening();
    }
    if (options.replaceCurrentReader) {
        ReaderBookRoute::replace(page);
    } else {
        ReaderBookRoute::push(page);
    }
}

// Puts run inside the action slot under a key such as "book_open_12". Errors from run reach the
// caller after the slot has been released.
QCoro::Task<> BookOpenService::openBook(QPointer<QWidget> context, QString documentsPath, Book book, OpenOptions options)
{
    if (!isMounted(context)) {
        co_return;
    }
    const QString key = QStringLiteral("book_open_") + QString::number(book.bookId);
    if (!beginBookAction(key, book.name)) {
        co_return;
    }
    try {
        co_await run(context, documentsPath, book, std::move(options), key);
    } catch (...) {
        // An ordinary call, which matters here: C++ does not allow co_await inside a handler.
        endBookAction(key);
        throw;
    }
    endBookAction(key);
}

// The opening itself. An early co_return gives up without a message, and openBook still frees the
// slot and closes the overlay afterwards.
QCoro::Task<> BookOpenService::run(QPointer<QWidget> context, QString documentsPath, Book book, OpenOptions options,
                                   QString key)
{
    Q_UNUSED(key);
    Book latest = co_await loadLatestBook(book);
    if (!isMounted(context)) {
        co_return;
    }
    if (latest.syncStatus == QLatin1String("remote")) {
        // The delay is dropped because the download overlay goes up at once. overlayShown is set
        // by hand so that endBookAction closes that overlay too.
        cancelTimer();
        state().overlayShown = true;
        // Handed to the cancel button and to the download, and tested after the waits, so that a
        // cancelled download opens no reader.
        CancelToken token;
        const QString name = latest.name;
        auto showDownload = [name, token](std::optional<double> progress) {
            if (MainController* main = mainController()) {
                MainController::LoadingOptions overlay;
                overlay.progress = progress;
                overlay.fileName = name;
                overlay.cancelText = S::texts().cancel();
                overlay.onCancel = [token]() mutable { token.cancel(); };
                main->loadingUpdate(S::texts().bookDownloading(), name, overlay);
            }
        };
        showDownload(std::nullopt);
        if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
            // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
            const SyncServiceController::DownloadProgress onProgress = [showDownload](qint64 received, qint64 total) {
                // A total below 1 means the size is unknown and gives no fraction, which also
                // avoids a division by zero. Otherwise 512 of 2048 bytes gives 0.25, and more
                // bytes than announced are held at 1.0.
                showDownload(total < 1 ? std::nullopt
                                       : std::optional<double>(std::clamp(static_cast<double>(received) / total, 0.0, 1.0)));
            };
            // Its answer is not needed: the row read next says whether the file is here.
            QCoro::Task<bool> download = sync->downloadBook(latest, token, onProgress);
            co_await std::move(download);
        }
        if (!isMounted(context) || token.isCancelled()) {
            co_return;
        }
        latest = co_await loadLatestBook(latest);
        // Without a sync controller no download was started, so a row that is still remote ends
        // the opening here as well.
        if (!isMounted(context) || token.isCancelled() || latest.syncStatus == QLatin1String("remote")) {
            co_return;
        }
        // Puts the plain loading overlay in place of the download one for the rest of the opening.
        showLoading(latest.name);
    }
    if (!isMounted(context)) {
        co_return;
    }
    // A book whose file went missing keeps its row and reading data; it says so instead of
    // opening a reader on nothing.
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
        library && library->bookFileMissing(latest.bookId)) {
        const QString file =
            BookRoomPageController::bookFilePath(documentsPath, latest.bookId, latest.type).value_or(QString());
        // The note of a missing file can be out of date, so the disk is asked once more: a file
        // put back since then opens normally. A type without a known path gives an empty one and
        // counts as missing.
        if (!QFileInfo::exists(file)) {
            throw FileSystemError(S::texts().bookNotExist(), file);
        }
    }
    const QDateTime now = openingClock() ? openingClock()() : QDateTime::currentDateTime();
    QVariantMap opened{{QStringLiteral("lastTime"), RecentReadingOrder::lastTimeText(now)}};
    // Written before the last checks, so the book counts as opened even if the view goes away
    // while the style is read.
    co_await Ops::updateData(latest.bookId, opened);
    const std::optional<QString> seriesStyle = co_await loadSeriesStyle(latest);
    if (options.beforeReaderOpen) {
        co_await options.beforeReaderOpen();
    }
    if (!isMounted(context)) {
        co_return;
    }
    ReaderPageRequest request;
    // This copy was read before the opening time was written, so its lastTime is still the
    // previous one.
    request.book = latest;
    request.documentsPath = documentsPath;
    request.seriesStyle = seriesStyle;
    const QString bookKey = QStringLiteral("book:") + QString::number(latest.bookId);
    // For these two types lastRead holds a page number; the text branch further down passes it on
    // as a location instead.
    if (latest.type == QLatin1String("pdf") || latest.type == QLatin1String("Comic")) {
        request.kind = latest.type == QLatin1String("pdf") ? ReaderPageRequest::Kind::pdf : ReaderPageRequest::Kind::comic;
        // This throws for a text that is no page number. It runs before any sheet is closed, so a
        // failure leaves the routes as they were.
        request.entryPage = entryPage(latest.lastRead);
        request.bookStyle = latest.bookStyle;
        if (options.closeCurrentSheet && isMounted(context)) {
            // Done before the reader is shown, so that the route on top is still the sheet and not
            // the reader.
            ReaderBookRoute::closeTop();
        }
        if (isMounted(context)) {
            co_await openReaderRoute(ReaderPages::build(request), bookKey, options);
        }
        co_return;
    }
    const std::optional<QString> extension = pathExtensionForReader(latest.type);
    if (!extension) {
        throw UnsupportedError(QStringLiteral("Unsupported novel format: ") + latest.type);
    }
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        // Started without waiting, so the recent list picks up the new opening time while the
        // reader opens.
        launchShown(library->getBookList(), QStringLiteral("library listing"));
    }
    request.kind = ReaderPageRequest::Kind::text;
    // The same form as bookFilePath gives: book 12 of type "EPUB" is read from book/12.epub under
    // the documents path.
    request.filePath = documentsPath + QStringLiteral("/book/") + QString::number(latest.bookId) + QLatin1Char('.') + *extension;
    request.location = latest.lastRead;
    request.targetLocation = options.targetLocation;
    if (options.closeCurrentSheet && isMounted(context)) {
        ReaderBookRoute::closeTop();
    }
    if (isMounted(context)) {
        co_await openReaderRoute(ReaderPages::build(request), bookKey, options);
    }
}

// Holds the slot for the length of the reload only. A failed read frees the slot and then passes
// to the caller.
QCoro::Task<std::optional<Book>> BookOpenService::reloadForDetails(QPointer<QWidget> context, Book book)
{
    const QString key = QStringLiteral("book_info_") + QString::number(book.bookId);
    if (!beginBookAction(key, book.name)) {
        co_return std::nullopt;
    }
    std::optional<Book> latest;
    try {
        latest = co_await loadLatestBook(book);
    } catch (...) {
        endBookAction(key);
        throw;
    }
    // Ended before the sheet shows: an open sheet blocks no other action.
    endBookAction(key);
    if (!isMounted(context)) {
        co_return std::nullopt;
    }
    co_return latest;
}

QCoro::Task<> BookOpenService::showBookInfo(QPointer<QWidget> context, QString documentsPath, Book book,
                                            bool coverTransition, bool switchTagInCurrentPage)
{
    if (!isMounted(context)) {
        co_return;
    }
    const std::optional<Book> latest = co_await reloadForDetails(context, book);
    if (!latest) {
        co_return;
    }
    BookInfoRequest request = detailsRequest(context, documentsPath, *latest, coverTransition, switchTagInCurrentPage);
    BookInfoSheets::show(request);
}

QCoro::Task<> BookOpenService::showSeriesBookInfo(QPointer<QWidget> context, QString documentsPath, QList<Book> books,
                                                  bool fromTag, qint64 seriesId, int initialIndex,
                                                  bool switchTagInCurrentPage, bool coverTransition)
{
    if (!isMounted(context)) {
        co_return;
    }
    // Checked before the action begins, so a bad index throws without ever holding the slot. A
    // view already gone has returned above without an error.
    if (initialIndex < 0 || initialIndex >= books.size()) {
        throw RangeError(QStringLiteral("Invalid value (initialIndex): %1").arg(initialIndex));
    }
    const std::optional<Book> latest = co_await reloadForDetails(context, books.at(initialIndex));
    if (!latest) {
        co_return;
    }
    BookInfoRequest request = detailsRequest(context, documentsPath, *latest, coverTransition, switchTagInCurrentPage);
    request.seriesId = seriesId;
    request.fromTag = fromTag;
    request.initialIndex = initialIndex;
    request.seriesBooks = books;
    // Pages other than the first reload their book when they are built.
    request.bookAt = [books, initialIndex, first = *latest](int index) -> QCoro::Task<Book> {
        // There is no co_await in this lambda, so it is a plain function: the RangeError leaves at
        // the call, and the book goes by value into the returned task, which can outlive the
        // captures.
        if (index < 0 || index >= books.size()) {
            throw RangeError(QStringLiteral("Invalid value (index): %1").arg(index));
        }
        // With initialIndex 2, page 2 gets the book reloaded above, and page 3 reads its own row.
        return index == initialIndex ? readyBook(first) : loadLatestBook(books.at(index));
    };
    BookInfoSheets::show(request);
}
