/*
 * Opens a locked PDF with scripted answers in place of the password prompt and checks which
 * passwords are tried, which are kept and what the page shows when none fits. A ScriptedPrompt has
 * to be installed before the PdfReadPage is built and must outlive it, because the page may ask
 * while it loads. The pages are not shown, as loading starts without that.
 */
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/file_password_service.h"
#include "app/user_page/pdf_read_page.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"

#include <QLabel>

#include <deque>

namespace {

// Answers the prompt from a list (none = cancel) and counts the questions.
class ScriptedPrompt {
public:
    // The handler captures this, so the object must stay at its address until the destructor
    // removes the handler. The name is recorded before the answer is chosen, so a cancelled
    // question counts too.
    explicit ScriptedPrompt(std::deque<std::optional<QString>> answers) : answers_(std::move(answers))
    {
        FilePasswordService::setPromptForTesting([this](const QString& name, const QString&) {
            asked << name;
            if (answers_.empty()) {
                return std::optional<QString>();
            }
            std::optional<QString> answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
    }
    ~ScriptedPrompt() { FilePasswordService::setPromptForTesting({}); }

    QStringList asked;

private:
    std::deque<std::optional<QString>> answers_;
};

} // namespace

TEST_F(PdfReaderTest, ALockedBookAsksAfterItsKnownPasswordsAndKeepsTheAnswer)
{
    const Book book = addBook(QStringLiteral("locked.pdf"));
    ASSERT_TRUE(runTask(DatabaseControllerLocalLibraryOperations::insertPasswordLibraryItem(QStringLiteral("library-guess"))));
    const QString key = PdfReadPageController::passwordKey(book, std::nullopt);
    {
        // The inner block ends this prompt before the next one is installed. Were they to overlap,
        // its destructor would clear the later handler.
        ScriptedPrompt prompt({QStringLiteral("reader-secret")});
        PdfReadPage page(pdfPageRequest(book, documents()), engine_);
        ASSERT_TRUE(processEventsUntil([&] { return page.view() != PdfReadPage::View::loading; }));
        ASSERT_EQ(page.view(), PdfReadPage::View::reading);
        EXPECT_EQ(page.controller().pageCount(), 4);
        // Asked once, with the book's name, after the library password failed.
        EXPECT_EQ(prompt.asked, QStringList{QStringLiteral("Sample")});
        EXPECT_EQ(secrets_.value(key), QStringLiteral("reader-secret"));
        EXPECT_EQ(bookRow(book.bookId).value(QStringLiteral("filePassword")).toString(), QString()) << "never in the row";
    }
    // With no answers a question would count as cancelled, so the page can reach reading only
    // through the saved password.
    ScriptedPrompt none({});
    PdfReadPage again(pdfPageRequest(book, documents()), engine_);
    ASSERT_TRUE(processEventsUntil([&] { return again.view() != PdfReadPage::View::loading; }));
    EXPECT_EQ(again.view(), PdfReadPage::View::reading);
    EXPECT_TRUE(none.asked.isEmpty()) << "the saved password opens it";
    // Still the single write from the first opening: using a saved password does not store it
    // again.
    EXPECT_EQ(secretWrites_, 1);
}

TEST_F(PdfReaderTest, ALockedBookWhosePromptIsCancelledShowsTheErrorScreen)
{
    const Book book = addBook(QStringLiteral("locked.pdf"));
    struct Case {
        const char* name;
        std::deque<std::optional<QString>> answers;
        int questions;
    };
    // A wrong answer brings another question and a cancel ends them, so the second case asks
    // twice. Both cases end with the same error text.
    const Case cases[] = {
        {"cancel", {std::nullopt}, 1},
        {"wrong, then cancel", {QStringLiteral("wrong"), std::nullopt}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompt prompt(c.answers);
        PdfReadPage page(pdfPageRequest(book, documents()), engine_);
        ASSERT_TRUE(processEventsUntil([&] { return page.view() != PdfReadPage::View::loading; }));
        EXPECT_EQ(page.view(), PdfReadPage::View::failed);
        EXPECT_EQ(prompt.asked.size(), c.questions);
        auto* text = page.findChild<QLabel*>(QStringLiteral("pdfLoadFailedText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QStringLiteral("Incorrect PDF password"));
        EXPECT_FALSE(page.controller().isLoading());
        // As nothing is kept, the second case can use the same book and still start without a
        // known password.
        EXPECT_TRUE(secrets_.isEmpty()) << "a refused password is not kept";
    }
}
