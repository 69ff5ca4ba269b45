/*
 * Opens the page jump dialog from its button and checks the range rules, the time the button stays
 * disabled, and where errors end up. The button reaches the Reader struct through callbacks, so a
 * test steers it by changing the struct's fields, even while the dialog is open. A press runs as a
 * detached task: it opens the dialog, awaits the jump, and hands an exception to the fixture's
 * failure list. Tests call drainEvents after a click to let that task advance.
 */
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_widget/reader_page_jump_dialog.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/text_literal.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// A reader stand-in: its page count can change while the dialog is open, and its jump
// waits until the test lets it finish (or fail).
struct Reader {
    int current = 1;
    int total = 10;
    QList<int> jumps;
    // Null lets a jump finish at once; otherwise the jump waits until the test completes it.
    std::shared_ptr<Completer<void>> gate;
    bool fail = false;
};

// The page is recorded before the wait, so a test can see a jump that is still running. The
// failure comes after the wait.
QCoro::Task<> jumpRun(Reader* reader, int page)
{
    reader->jumps.append(page);
    if (reader->gate) {
        // This copy keeps the completer alive while the jump is suspended, even if the test resets
        // the reader's own pointer.
        const std::shared_ptr<Completer<void>> gate = reader->gate;
        co_await gate->future();
    }
    if (reader->fail) {
        throw StateError(QStringLiteral("jump failed"));
    }
}

class ReaderPageJumpButtonTest : public MainPageTest {
protected:
    // The callbacks read the reader anew on each call and keep no copy of its numbers. The button
    // belongs to the page of the base fixture, unless a test deletes it sooner.
    ReaderPageJumpButton* make(std::optional<QString> unavailable = std::nullopt)
    {
        ReaderPageJumpButton::Config config;
        config.currentPage = [this] { return reader.current; };
        config.totalPages = [this] { return reader.total; };
        config.onJump = [this](int page) { return jumpRun(&reader, page); };
        config.unavailableText = std::move(unavailable);
        config.run = [this](QCoro::Task<> run) { launchRun(std::move(run)); };
        auto* button = new ReaderPageJumpButton(std::move(config), page.get());
        button->move(20, 20);
        button->show();
        return button;
    }
    void launchRun(QCoro::Task<> run) { launchDetached(catchRun(this, std::move(run)), QStringLiteral("test press")); }
    // The task is taken by value, so this coroutine owns it until it ends. Catching here turns an
    // error into a line in failures, which the tests can count, instead of letting it leave the
    // detached task.
    static QCoro::Task<> catchRun(ReaderPageJumpButtonTest* test, QCoro::Task<> run)
    {
        try {
            co_await std::move(run);
        } catch (const std::exception& error) {
            test->failures.append(QString::fromUtf8(error.what()));
        }
    }
    static detail::ReaderPageJumpDialog* opened(ReaderPageJumpButton* button)
    {
        button->click();
        drainEvents();
        return button->dialog();
    }
    // insert() replaces the selection and, unlike setText(), validates the result, so it behaves
    // like a paste. An empty text simply removes what was selected.
    static void type(detail::ReaderPageJumpDialog* dialog, const QString& text)
    {
        dialog->input()->selectAll();
        dialog->input()->insert(text);
    }
    static QPushButton* action(detail::ReaderPageJumpDialog* dialog, const QString& text)
    {
        for (QPushButton* button : dialog->actions()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }

    Reader reader;
    QStringList failures;
};

TEST_F(ReaderPageJumpButtonTest, TheDialogStartsOnTheCurrentPageClampedToTheCountAndSelected)
{
    // The shown page is the current one forced into 1 to total: 0 becomes 1, 25 of 10 becomes 10,
    // and -3 of 1 becomes 1.
    const struct {
        int current;
        int total;
        const char* shown;
    } cases[] = {{0, 10, "1"}, {25, 10, "10"}, {4, 10, "4"}, {-3, 1, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        reader.current = c.current;
        reader.total = c.total;
        ReaderPageJumpButton* button = make();
        detail::ReaderPageJumpDialog* dialog = opened(button);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), lit("Jump to page"));
        EXPECT_EQ(dialog->input()->objectName(), lit("reader-page-jump-input"));
        EXPECT_EQ(dialog->input()->text(), lit(c.shown));
        EXPECT_EQ(dialog->input()->selectedText(), lit(c.shown)) << "typing replaces it";
        EXPECT_EQ(dialog->field()->supportingText(), lit("Page range: 1\u2013") + QString::number(c.total));
        EXPECT_TRUE(dialog->input()->hasFocus());
        action(dialog, lit("Cancel"))->click();
        drainEvents();
        EXPECT_FALSE(button->dialogOpen());
        delete button;
    }
    EXPECT_TRUE(reader.jumps.isEmpty());
}

TEST_F(ReaderPageJumpButtonTest, OnlyDigitsGoInAndAnEntryOutOfRangeIsRefusedInPlace)
{
    ReaderPageJumpButton* button = make();
    detail::ReaderPageJumpDialog* dialog = opened(button);
    ASSERT_NE(dialog, nullptr);
    dialog->input()->clear();
    QTest::keyClicks(dialog->input(), lit("1a-+.2"));
    EXPECT_EQ(dialog->input()->text(), lit("12")) << "letters and signs cannot be typed";
    type(dialog, lit("7a"));
    EXPECT_EQ(dialog->input()->text(), lit("7")) << "pasted";

    // One below the range, one above it, nothing at all, and a number too large for a 32-bit int.
    // All four must give the same message and leave the dialog open.
    for (const char* entry : {"0", "11", "", "99999999999"}) {
        SCOPED_TRACE(entry);
        type(dialog, lit(entry));
        action(dialog, lit("Confirm"))->click();
        drainEvents();
        EXPECT_EQ(button->dialog(), dialog) << "the dialog stays";
        EXPECT_EQ(dialog->field()->errorText(), lit("Enter a page number from 1 to 10"));
    }
    keepScreenshot(*page, lit("reader-page-jump-dialog-error"));
    EXPECT_TRUE(reader.jumps.isEmpty());

    // Enter submits too.
    type(dialog, lit("10"));
    QTest::keyClick(dialog->input(), Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(reader.jumps, QList<int>{10});
    EXPECT_FALSE(button->dialogOpen());
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ReaderPageJumpButtonTest, TheButtonIsHeldFromThePressUntilTheJumpHasFinished)
{
    // With the gate in place before the dialog opens, the confirmed jump cannot finish until the
    // test says so.
    reader.gate = std::make_shared<Completer<void>>();
    ReaderPageJumpButton* button = make();
    EXPECT_EQ(button->objectName(), lit("reader-page-jump-action"));
    EXPECT_EQ(button->toolTip(), lit("Jump to page"));
    detail::ReaderPageJumpDialog* dialog = opened(button);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(button->isEnabled());
    // A disabled button ignores clicks, so the press is called directly to check that it guards
    // itself too.
    runTask(ReaderPageJumpButton::press(button));
    EXPECT_EQ(button->dialog(), dialog) << "a second press opens no second dialog";

    type(dialog, lit("6"));
    action(dialog, lit("Confirm"))->click();
    drainEvents();
    // dialog() covers the dialog alone, while dialogOpen() stays true until the jump has ended.
    // Between confirming and the end of the jump the two therefore differ.
    EXPECT_EQ(button->dialog(), nullptr);
    EXPECT_EQ(reader.jumps, QList<int>{6});
    EXPECT_TRUE(button->dialogOpen()) << "the jump is still running";
    EXPECT_FALSE(button->isEnabled());
    reader.gate->complete();
    drainEvents();
    EXPECT_FALSE(button->dialogOpen());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(failures.isEmpty());

    // A failing jump frees the button first, then reaches the owner's error handling.
    reader.gate.reset();
    reader.fail = true;
    dialog = opened(button);
    ASSERT_NE(dialog, nullptr);
    type(dialog, lit("2"));
    action(dialog, lit("Confirm"))->click();
    drainEvents();
    EXPECT_TRUE(button->isEnabled());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().endsWith(lit("jump failed"))) << failures.first().toStdString();
}

TEST_F(ReaderPageJumpButtonTest, ACountThatFallsAwayWhileTheDialogIsOpenStopsTheJump)
{
    ReaderPageJumpButton* button = make();
    detail::ReaderPageJumpDialog* dialog = opened(button);
    ASSERT_NE(dialog, nullptr);
    // Pagination restarted: the count is read again at the submit.
    reader.total = 0;
    type(dialog, lit("3"));
    action(dialog, lit("Confirm"))->click();
    drainEvents();
    EXPECT_EQ(button->dialog(), dialog);
    EXPECT_EQ(dialog->field()->errorText(), lit("Page numbers are not available yet"));
    EXPECT_EQ(dialog->field()->supportingText(), lit("Page numbers are not available yet"));

    // The count came back smaller than the entry once the dialog closed: no jump.
    reader.total = 8;
    type(dialog, lit("8"));
    // The entry 8 passes the check at submit, since the total is still 8. The total then drops to
    // 5 as the dialog closes, so a second check before the jump has to stop it.
    QObject::connect(dialog, &DesktopDialog::closed, [this] { reader.total = 5; });
    action(dialog, lit("Confirm"))->click();
    drainEvents();
    EXPECT_TRUE(reader.jumps.isEmpty());
    EXPECT_FALSE(button->dialogOpen());
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ReaderPageJumpButtonTest, WithoutCountedPagesTheButtonIsDisabledAndSaysWhy)
{
    reader.total = 0;
    ReaderPageJumpButton* plain = make();
    EXPECT_FALSE(plain->isEnabled());
    EXPECT_EQ(plain->toolTip(), lit("Page numbers are not available yet"));
    // Pressing directly shows that the missing count blocks the dialog itself, not just the click.
    runTask(ReaderPageJumpButton::press(plain));
    EXPECT_EQ(plain->dialog(), nullptr);
    ReaderPageJumpButton* text = make(lit("Available after all book pages have been calculated"));
    EXPECT_FALSE(text->isEnabled());
    EXPECT_EQ(text->toolTip(), lit("Available after all book pages have been calculated"));

    reader.total = 3;
    // The reader is a plain struct that announces no changes, so the button learns of the new
    // count through this call.
    text->refresh();
    EXPECT_TRUE(text->isEnabled());
    EXPECT_EQ(text->toolTip(), lit("Jump to page"));
}

} // namespace
