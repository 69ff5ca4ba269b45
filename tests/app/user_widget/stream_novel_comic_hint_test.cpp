// The text reader's hint for a remote book that looks like a comic: its texts, and "Do not
// show again" deciding, however the dialog closes, whether the check is switched off.
#include "app/service/main_controller.h"
#include "app/service/stream_novel_comic_preflight.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/stream_novel_comic_hint.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class StreamNovelComicHintTest : public MainPageTest {};

TEST_F(StreamNovelComicHintTest, TickingDoNotShowAgainSwitchesTheCheckOffWhenTheHintCloses)
{
    const struct {
        const char* what;
        bool tick;
        // Closes the hint with Escape only when tick is set too. Without tick it means that the
        // box is ticked and then cleared, and the hint closes by its button.
        bool byEscape;
        bool off;
    } rows[] = {
        {"closed unticked", false, false, false},
        {"ticked then unticked", false, true, false},
        {"ticked, closed by Escape", true, true, true},
        {"ticked, closed by its button", true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The setting is stored in the preferences and would carry over from a row that switched
        // the check off, so it is removed before the next one.
        runTask(MainController::cachedPrefs().remove(QStringLiteral("streamNovelComicPreflightDisabled")));
        StreamNovelComicPreflight preflight(MainController::cachedPrefs());
        ASSERT_TRUE(preflight.enabled());
        // The task runs up to the open dialog and then waits, so it is kept here while the dialog
        // is operated.
        QCoro::Task<> hint = showStreamNovelComicHint(page.get(), preflight);
        DesktopDialog* dialog = DesktopDialog::topmostOver(page.get());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), u"Hint"_qs);
        auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("streamNovelComicDontShowAgain"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), u"Do not show again"_qs);
        EXPECT_FALSE(box->isChecked());
        if (row.tick || row.byEscape) {
            box->setChecked(true);
        }
        // Together with the step above, this proves that the state at closing counts, not that the
        // box was ticked once.
        if (!row.tick && row.byEscape) {
            box->setChecked(false);
        }
        if (row.byEscape && row.tick) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("streamNovelComicHintClose")), Qt::LeftButton);
        }
        // Waits for the hint to finish completely, so that the choice has been handled before
        // enabled() is read.
        runTask(std::move(hint));
        EXPECT_EQ(preflight.enabled(), !row.off);
    }
}

} // namespace
