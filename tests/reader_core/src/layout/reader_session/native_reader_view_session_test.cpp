#include "reader_core/src/layout/reader_session/native_reader_view_session.h"

#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

using namespace session_test;
using namespace std::chrono_literals;

namespace {

// Lets the test look at the adapter while the session closes its book.
class WatchedPublication : public ScriptedPublication {
public:
    using ScriptedPublication::ScriptedPublication;
    std::function<void()> onClose;
    QCoro::Task<> close() override
    {
        if (onClose) {
            onClose();
        }
        return ScriptedPublication::close();
    }
};

struct Book {
    std::shared_ptr<WatchedPublication> publication = std::make_shared<WatchedPublication>(std::vector<int>{3, 2});
    std::shared_ptr<ScriptedLayouter> layouter = std::make_shared<ScriptedLayouter>();
    std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
    RecordingStore store;
    std::unique_ptr<NativeReaderSession> session;

    explicit Book(ReaderLayoutSettings layoutSettings = settings())
    {
        session = std::make_unique<NativeReaderSession>(publication, layoutSettings, store.callbacks(),
                                                        ReaderSessionServices{clock, layouter, nullptr});
        runAwait(session->open());
    }
    ~Book()
    {
        if (session) {
            close();
        }
    }
    void close()
    {
        auto closing = session->close();
        for (int i = 0; i < 2000 && !closing.isDone(); ++i) {
            clock->advance(4ms);
            settle();
        }
        for (int i = 0; i < 100 && clock->sleepers() > 0; ++i) {
            clock->advance(1s);
            settle();
        }
    }
};

} // namespace

TEST(NativeReaderViewSession, PagesAreCopiedOncePerChangeAndNeverOutliveTheSessionsOwn)
{
    Book book;
    NativeReaderViewSession view(book.session.get());
    int heard = 0;
    const auto stop = view.listen([&heard] { ++heard; });

    const auto first = view.page();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(view.page(), first) << "one copy until the session changes";
    runAwait(book.session->nextPage());
    EXPECT_GT(heard, 0);
    const auto second = view.page();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(view.location(), book.session->location()->location);
    EXPECT_FALSE(view.atBookStart());

    // The session drops its layouts before it says so; the copy must go with them.
    std::optional<std::shared_ptr<const ReaderLayoutPage>> whileClosing;
    book.publication->onClose = [&] { whileClosing = view.page(); };
    book.close();
    ASSERT_TRUE(whileClosing.has_value());
    EXPECT_EQ(*whileClosing, nullptr);
    EXPECT_EQ(view.page(), nullptr);
    stop();
}

TEST(NativeReaderViewSession, AGoneSessionLeavesEveryAnswerSafe)
{
    Book book;
    NativeReaderViewSession view(book.session.get());
    ASSERT_TRUE(view.location().has_value());
    book.close();
    book.session.reset();

    EXPECT_EQ(view.page(), nullptr);
    EXPECT_EQ(view.scrollPageAt(0), nullptr);
    EXPECT_EQ(view.location(), std::nullopt);
    EXPECT_TRUE(view.atBookStart()) << "nowhere to turn";
    EXPECT_TRUE(view.atBookEnd());
    EXPECT_FALSE(view.scrolled());
    EXPECT_TRUE(view.scrollTo(10, nullptr).isDone());
    EXPECT_TRUE(view.scrollContinuouslyTo(10, 0).isDone());
    view.clearSelection();
    view.pausePrefetch()();
    bool built = false;
    const ReaderPageScenePtr scene = runTask(view.previewPage(true, [&built](const auto&) {
        built = true;
        return ReaderPageScenePtr();
    }));
    EXPECT_EQ(scene, nullptr);
    EXPECT_FALSE(built);
}

TEST(NativeReaderViewSession, ThePageTurnSeesTheComingPageAndTheFlow)
{
    Book book;
    NativeReaderViewSession view(book.session.get());
    EXPECT_FALSE(view.scrolled());
    EXPECT_EQ(view.viewportSize(), book.session->settings().viewport);

    std::shared_ptr<const ReaderLayoutPage> coming;
    runTask(view.previewPage(true, [&coming](const std::shared_ptr<const ReaderLayoutPage>& page) {
        coming = page;
        return ReaderPageScenePtr();
    }));
    ASSERT_NE(coming, nullptr);
    ASSERT_TRUE(coming->source().has_value());
    EXPECT_EQ(book.publication->locationFor(0, *coming->source()), ScriptedPublication::location(0, 1))
        << "the next page, not the shown one";
    EXPECT_EQ(view.location(), ScriptedPublication::location(0, 0)) << "a look does not move";

    ReaderLayoutSettings scrolled = settings();
    scrolled.flowMode = QStringLiteral("scrolled");
    Book scrolledBook(scrolled);
    EXPECT_TRUE(NativeReaderViewSession(scrolledBook.session.get()).scrolled());
}
