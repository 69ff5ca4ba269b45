/*
 * Sets up a library, a navigator and a hand-moved clock, and opens EPUB books in the text reading
 * page for the tests built on it. A test calls addTextBook, passes the result to open and then
 * works on the returned page with click, settle and where. The navigator, the clock and the delay
 * starter are installed as global hooks in SetUp, and TearDown takes them out again after closing
 * a page that is still open.
 */
#pragma once

#include "app/generated/l10n.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/user_page/native_read_page.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/animation_clock.h"
#include "platform/locale_code.h"
#include "platform/page_navigator.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/support/comic_test_library.h"

#include <QTest>
#include <QUrl>

// Stands in for the system's URL opener (`QDesktopServices::setUrlHandler`).
class UrlOpener : public QObject {
    Q_OBJECT
public:
    // Addresses in the order in which they were opened, so a test can check both their number and
    // their content.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// A real library with a real EPUB, opened into the text reading page the way the book
// opener does it, on a hand-moved animation clock.
class NativeReadPageFixture : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        // The base class comes first because setting() and the book rows need its library.
        ComicLibraryTest::SetUp();
        // The app loads its texts before any page opens; the reader's sheets read them.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        AnimationClock::setDefaultClock(&clock_);
        navigator_ = std::make_unique<PageNavigator>();
        // An empty root route lies under the reader, so popping the reader leaves a current widget
        // that is not a reading page.
        navigator_->push(new QWidget, QStringLiteral("/"));
        navigator_->resize(600, 800);
        navigator_->show();
        ReaderBookRoute::setNavigator(navigator_.get());
        // Drops the delayed callback and hands back a cancel function that does nothing. Work that
        // the book opener puts off therefore does not run during a test.
        BookOpenService::setDelayStarter([](std::chrono::milliseconds, std::function<void()>) {
            return std::function<void()>([] {});
        });
        // Turns take effect without an animation, which would otherwise wait for a clock that
        // moves only by hand.
        setting(QStringLiteral("pageAnimMode"), QStringLiteral("none"));
    }
    void TearDown() override
    {
        // A page still open closes its book before the library goes.
        if (auto* page = qobject_cast<NativeReadPage*>(navigator_->currentWidget())) {
            // A sheet over the page is closed first, so that it does not outlive the page it
            // belongs to.
            if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page)) {
                sheet->close();
            }
            runAwait(page->close());
        }
        // The route holds a plain pointer, so it is cleared before the navigator is destroyed.
        // Draining afterwards runs the deletions and callbacks still queued, while the library
        // exists.
        ReaderBookRoute::setNavigator(nullptr);
        navigator_.reset();
        drainEvents();
        BookOpenService::setDelayStarter(nullptr);
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    // The four-chapter EPUB (or another fixture) as a Books row, optionally in a series.
    Book addTextBook(const QString& name = QStringLiteral("The Lantern Keeper"), std::optional<qint64> series = std::nullopt,
                     const QString& fixture = QStringLiteral("reader_session/pandoc-book.epub"))
    {
        auto db = runTask(DatabaseController::instance().database());
        SqlValues values{{QStringLiteral("name"), name},
                         {QStringLiteral("author"), QStringLiteral("Someone")},
                         {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                         {QStringLiteral("type"), QStringLiteral("epub")},
                         {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
                         {QStringLiteral("readStatus"), QStringLiteral("unread")}};
        if (series) {
            values.append({QStringLiteral("seriesId"), QString::number(*series)});
        }
        // The row is inserted first because the file is named after its id: row 5 belongs to
        // book/5.epub.
        const qint64 id = runTask(db->insert(QStringLiteral("Books"), values));
        EXPECT_TRUE(QFile::copy(fixturePath(fixture),
                                documents() + QStringLiteral("/book/%1.epub").arg(id)));
        return reload(id);
    }

    // Opens the book as the library does and waits until its first page shows.
    NativeReadPage& open(const Book& book)
    {
        QWidget context;
        runTask(BookOpenService::openBook(&context, documents(), reload(book.bookId)));
        auto* page = qobject_cast<NativeReadPage*>(navigator_->currentWidget());
        EXPECT_NE(page, nullptr) << "the text reader is the route on top";
        // The function returns a reference and so cannot use ASSERT_NE, which needs a void
        // function. The exception ends the test instead of letting it go on with a null page.
        if (!page) {
            throw std::runtime_error("no reading page");
        }
        // An error ends the wait too, so a book that fails to open is reported with its message at
        // once and not as a timeout.
        EXPECT_TRUE(processEventsUntil([page] { return page->isReading() || page->controller().error(); }));
        if (page->controller().error()) {
            ADD_FAILURE() << errorText(page->controller().error()).toStdString();
        }
        drainEvents();
        return *page;
    }

    // An empty string means that there is no session yet or that it has no location.
    static QString where(const NativeReadPage& page)
    {
        const NativeReaderSession* session = page.controller().session();
        return session && session->location() ? session->location()->location : QString();
    }
    static void settle()
    {
        drainEvents();
        QTest::qWait(0);
        drainEvents();
    }
    static void click(NativeReadPage& page, double xFraction, double yFraction = 0.5)
    {
        QWidget* view = page.readerView();
        // Fractions are cut to whole pixels. In a view 600 pixels wide, 0.9 gives 540, in the
        // right third, and 0.1 gives 60, in the left.
        const QPoint point(static_cast<int>(view->width() * xFraction), static_cast<int>(view->height() * yFraction));
        QTest::mouseClick(view, Qt::LeftButton, {}, point);
    }

    ManualAnimationClock clock_;
    std::unique_ptr<PageNavigator> navigator_;
};
