/*
 * Drives the password dialog with keys, clicks and direct calls while the test decides when the
 * password check answers. A submit reaches runCheck, which records the text and then waits on the
 * gate in the shared Check; answer() opens that gate and lets the dialog carry on. Between the
 * two, a test can look at the dialog while it is submitting, close it or delete it. The recorded
 * texts show how many submits got through.
 */
#include "app/user_widget/privacy_password_dialog.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// A password check that waits until the test lets it answer.
struct Check {
    // One entry for each check started, in order, so a submit that was dropped leaves no trace
    // here.
    QStringList texts;
    // Completed once and then replaced, because a completed gate would let the next check through
    // without waiting.
    std::shared_ptr<Completer<void>> gate = std::make_shared<Completer<void>>();
    // Closes the dialog before answering, as a caller does on the right password.
    QPointer<PrivacyPasswordDialog> closeOnAnswer;
};

// The arguments live in the coroutine's own frame, so a waiting check does not depend on the
// lambda that started it. The Check itself is only pointed to and has to outlive the wait.
QCoro::Task<> runCheck(Check* check, QString text)
{
    check->texts.append(text);
    // answer() replaces check->gate right after completing it. This copy keeps the awaited gate
    // alive until the coroutine has resumed.
    const std::shared_ptr<Completer<void>> gate = check->gate;
    co_await gate->future();
    // Empty unless a test sets it, and null again if the dialog has been deleted, so close() is
    // called on a living dialog only.
    if (check->closeOnAnswer) {
        check->closeOnAnswer->close(true);
    }
}

class PrivacyPasswordDialogTest : public MainPageTest {
protected:
    // The page is passed as the parent. Tests end the dialog themselves with close() or delete.
    PrivacyPasswordDialog* open()
    {
        auto* dialog = new PrivacyPasswordDialog(
            page.get(), QStringLiteral("Enter Privacy Mode"),
            [this](QString text) { return runCheck(&check, std::move(text)); }, [this]() { ++cancels; });
        dialog->open();
        return dialog;
    }
    // The new gate is in place before events are drained, so a check started while draining waits
    // for the next answer().
    void answer()
    {
        check.gate->complete();
        check.gate = std::make_shared<Completer<void>>();
        drainEvents();
    }
    static bool allEnabled(PrivacyPasswordDialog* dialog)
    {
        bool enabled = dialog->passwordField()->isEnabled();
        for (QPushButton* button : dialog->actions()) {
            enabled = enabled && button->isEnabled();
        }
        return enabled;
    }
    // Not the opposite of allEnabled(): with the field enabled and both buttons disabled, both
    // functions return false. A test therefore has to name the state it expects.
    static bool noneEnabled(PrivacyPasswordDialog* dialog)
    {
        bool enabled = dialog->passwordField()->isEnabled();
        for (QPushButton* button : dialog->actions()) {
            enabled = enabled || button->isEnabled();
        }
        return !enabled;
    }

    Check check;
    int cancels = 0;
};

TEST_F(PrivacyPasswordDialogTest, ShowsAHiddenFieldAndCancelThenConfirm)
{
    PrivacyPasswordDialog* dialog = open();
    EXPECT_EQ(dialog->title(), "Enter Privacy Mode");
    EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->passwordField()->placeholderText(), "Enter Password");
    // Opening does not focus the field, so tests that type or check focus set it first.
    EXPECT_FALSE(dialog->passwordField()->hasFocus());
    ASSERT_EQ(dialog->actions().size(), 2);
    EXPECT_EQ(dialog->actions().at(0)->text(), "Cancel");
    EXPECT_EQ(dialog->actions().at(1)->text(), "Confirm");

    QTest::mouseClick(dialog->actions().at(0), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(check.texts.isEmpty());
    // The caller closes it; cancelling alone does not.
    EXPECT_FALSE(dialog->isClosed());
    dialog->close(false);
}

TEST_F(PrivacyPasswordDialogTest, EnterTwiceWhileTheCheckRunsChecksOnce)
{
    PrivacyPasswordDialog* dialog = open();
    dialog->passwordField()->setFocus();
    QTest::keyClicks(dialog->passwordField(), QStringLiteral("secret"));
    QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    // This second Return, the click on Confirm and the direct submit() all arrive while the gate
    // is shut. Each must be dropped, leaving a single entry in texts.
    QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    QTest::mouseClick(dialog->actions().at(1), Qt::LeftButton);
    dialog->submit();
    EXPECT_EQ(check.texts, QStringList{"secret"});
    EXPECT_TRUE(dialog->isSubmitting());
    EXPECT_TRUE(noneEnabled(dialog));

    // A wrong password: the dialog stays with its text, everything enabled again.
    answer();
    EXPECT_FALSE(dialog->isSubmitting());
    EXPECT_TRUE(allEnabled(dialog));
    EXPECT_EQ(dialog->passwordField()->text(), "secret");
    // Qt takes the focus from a widget when it is disabled, so the dialog has to give it back
    // after the check.
    EXPECT_TRUE(dialog->passwordField()->hasFocus());

    // The next try is checked again, and an empty field is submitted like any text.
    dialog->passwordField()->clear();
    QTest::mouseClick(dialog->actions().at(1), Qt::LeftButton);
    EXPECT_EQ(check.texts, (QStringList{"secret", ""}));
    answer();
    EXPECT_TRUE(allEnabled(dialog));
    dialog->close();
}

TEST_F(PrivacyPasswordDialogTest, KeysTheFieldLeavesUnusedKeepItsTextAndFocus)
{
    PrivacyPasswordDialog* dialog = open();
    QLineEdit* field = dialog->passwordField();
    field->setFocus();
    // Each key on its own, as a keyboard sends it: the field ignores these, so they pass
    // the dialog on their way up to the window.
    const Qt::Key unused[] = {Qt::Key_Shift, Qt::Key_Control, Qt::Key_CapsLock, Qt::Key_Up, Qt::Key_Down};
    // One letter goes in before each of the five keys, which makes "aaaaa". Had a key selected the
    // text, the next letter would have replaced it and the result would be shorter.
    for (const Qt::Key key : unused) {
        SCOPED_TRACE(int(key));
        QTest::keyClick(field, 'a');
        QTest::keyPress(field, key);
        QTest::keyRelease(field, key);
        EXPECT_TRUE(field->hasFocus());
    }
    EXPECT_EQ(field->text(), "aaaaa");

    // Shift held for a capital, Ctrl held for select-all.
    field->clear();
    QTest::keyPress(field, Qt::Key_Shift);
    QTest::keyClick(field, 'A', Qt::ShiftModifier);
    QTest::keyRelease(field, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClicks(field, QStringLiteral("b1"));
    QTest::keyPress(field, Qt::Key_Shift);
    QTest::keyClick(field, '!', Qt::ShiftModifier);
    QTest::keyRelease(field, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), "Ab1!");
    QTest::keyPress(field, Qt::Key_Control);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyRelease(field, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), "Ab1!");
    // The selection does not matter to submitting: the whole text goes to the check.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(check.texts, QStringList{"Ab1!"});
    answer();
    dialog->close();
}

TEST_F(PrivacyPasswordDialogTest, ClosingInsideTheCheckLeavesTheDialogAlone)
{
    PrivacyPasswordDialog* dialog = open();
    QPointer<PrivacyPasswordDialog> watched = dialog;
    check.closeOnAnswer = dialog;
    // Taken while the dialog exists, since the result is read after the dialog has been deleted.
    const SharedFuture<QVariant> result = dialog->result();
    dialog->passwordField()->setText(QStringLiteral("right"));
    dialog->submit();
    // answer() is not used here because it also drains events, which could delete the dialog
    // before its closed state is looked at.
    check.gate->complete();
    ASSERT_TRUE(processEventsUntil([&]() { return result.isDone(); }));
    // Closed but perhaps not yet deleted: the flag stays as the check left it, and no
    // second submit gets through.
    if (watched) {
        EXPECT_TRUE(watched->isClosed());
        EXPECT_TRUE(watched->isSubmitting());
        watched->submit();
    }
    EXPECT_EQ(check.texts, QStringList{"right"});
    drainEvents();
    EXPECT_TRUE(watched.isNull());
    ASSERT_TRUE(result.isDone());
    // The value given to close(true) inside the check is what the caller receives.
    EXPECT_EQ(result.await_resume(), QVariant(true));
}

TEST_F(PrivacyPasswordDialogTest, DialogDeletedDuringTheCheckIsNotTouched)
{
    PrivacyPasswordDialog* dialog = open();
    dialog->passwordField()->setText(QStringLiteral("x"));
    dialog->submit();
    // The check is still waiting on its gate here. answer() then resumes it, and whatever follows
    // must cope with the dialog being gone.
    delete dialog;
    answer();
    EXPECT_EQ(check.texts, QStringList{"x"});
}

} // namespace
