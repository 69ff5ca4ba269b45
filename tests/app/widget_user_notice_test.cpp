/*
 * Checks that questions and the password prompt asked through the notice open real dialogs over
 * the main page and give back the chosen answer. ask() opens the dialog at once and returns a
 * handle, which its caller can close and whose result is awaited; enterPassword() is a task that
 * likewise has its dialog open before it is awaited. The tests find the dialog, act on it, await
 * the result and then drain the events, so that work queued by a closed dialog is done before the
 * next step.
 */
#include "app/widget_user_notice.h"
#include "app/user_widget/desktop_dialog.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The port as the screen answers it: real dialogs over a shown main page.
class WidgetUserNoticeTest : public MainPageTest {
protected:
    DesktopDialog* openDialog() const { return DesktopDialog::topmostOver(page.get()); }
    static QStringList actionTexts(const DesktopDialog* dialog)
    {
        QStringList texts;
        for (const QPushButton* button : dialog->actions()) {
            texts.append(button->text());
        }
        return texts;
    }

    WidgetUserNotice notice;
};

TEST_F(WidgetUserNoticeTest, AQuestionShowsItsAnswersInOrderAndClosesWithTheOneChosen)
{
    struct Case {
        int pressed;
        QVariant expected;
    };
    for (const Case& c : {Case{0, QStringLiteral("novel")}, Case{1, QStringLiteral("comic")}, Case{2, QVariant()}}) {
        QStringList events;
        UserNotice::Question question{QStringLiteral("Import Books"), QStringLiteral("Which kind?")};
        // events lives for one round and the callbacks refer to it, so the dialog has to be
        // answered before the round ends.
        question.answers = {{QStringLiteral("Novel"), QStringLiteral("novel"), [&events]() { events.append("novel chosen"); }},
                            {QStringLiteral("Comic"), QStringLiteral("comic")},
                            {QStringLiteral("Later"), QVariant()}};
        question.onClosed = [&events](const QVariant& answer) { events.append("closed " + answer.toString()); };
        const std::shared_ptr<UserNotice::Shown> shown = notice.ask(page.get(), question);
        ASSERT_NE(shown, nullptr);
        DesktopDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), "Import Books");
        EXPECT_EQ(actionTexts(dialog), (QStringList{"Novel", "Comic", "Later"}));
        dialog->actions().at(c.pressed)->click();
        // The click closes the dialog within the call, so the handle is closed before the test
        // runs the event loop.
        EXPECT_TRUE(shown->isClosed());
        const QVariant answer = runAwait(shown->result());
        EXPECT_EQ(answer, c.expected) << c.pressed;
        // Closed first, then the answer's own step (it may open a page over the window).
        if (c.pressed == 0) {
            EXPECT_EQ(events, (QStringList{"closed novel", "novel chosen"}));
        } else {
            EXPECT_EQ(events, QStringList{"closed " + c.expected.toString()});
        }
        drainEvents();
    }
}

TEST_F(WidgetUserNoticeTest, AQuestionThatMustBeAnsweredStaysOpenUntilItsCallerClosesIt)
{
    UserNotice::Question question{QStringLiteral("Biometric"), QStringLiteral("Touch the reader"),
                                  {{QStringLiteral("Cancel"), false}}};
    question.dismissible = false;
    const std::shared_ptr<UserNotice::Shown> shown = notice.ask(page.get(), question);
    DesktopDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Without dismissal, a click in the corner, away from the buttons, must not close the
    // question.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(shown->isClosed());
    // The caller closes with a value of its own: true is not among the answers, which hold just
    // false for Cancel, and still becomes the result.
    shown->close(true);
    EXPECT_TRUE(shown->isClosed());
    EXPECT_EQ(runAwait(shown->result()), QVariant(true));
    drainEvents();
    // A handle outliving its dialog does nothing.
    shown->close(false);
    // Without a page to stand over there is no dialog and the handle is null.
    EXPECT_EQ(notice.ask(nullptr, question), nullptr);
}

TEST_F(WidgetUserNoticeTest, ThePasswordQuestionAnswersTheTextEnteredOrNoneWhenCancelled)
{
    for (const bool cancel : {false, true}) {
        QCoro::Task<std::optional<QString>> asked =
            notice.enterPassword(page.get(), QStringLiteral("locked.pdf"), QStringLiteral("Wrong password"));
        DesktopDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), "Enter Password");
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("passwordFileName"))->text(), "locked.pdf");
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("passwordError"))->text(), "Wrong password");
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("passwordField"));
        ASSERT_NE(field, nullptr);
        // The text is entered in both rounds, so the cancelled one shows that the answer is none
        // although the field was filled.
        field->setText(QStringLiteral("secret"));
        if (cancel) {
            dialog->actions().at(0)->click();
        } else {
            QTest::keyClick(field, Qt::Key_Return);
        }
        const std::optional<QString> answer = runTask(std::move(asked));
        EXPECT_EQ(answer, cancel ? std::nullopt : std::optional<QString>(QStringLiteral("secret")));
        drainEvents();
    }
}

} // namespace
