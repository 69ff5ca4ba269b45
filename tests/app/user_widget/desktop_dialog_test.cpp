/*
 * Drives the modal dialogs that open over a page: the error dialog, the confirmation dialog and
 * the bare dialog class beneath them. A typical test opens a dialog, finds it again as the topmost
 * one over the page, presses an action or the barrier, then checks the result and that the dialog
 * is destroyed once events are drained. Closing completes the result at once while deletion is
 * deferred, so a dialog pointer may be used after the click but not after the drain. The final
 * tests check the style values with no page at all.
 */
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

namespace {

// Helpers look the dialog up from the page each time instead of caching it, so after the top
// dialog is gone openDialog returns the one below, or null when none is left.
class DialogTest : public MainPageTest {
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
    // Renders the label's text as HTML and returns what a reader would see. An escaped &lt;b&gt;
    // comes back as a literal <b>, whereas unescaped markup would vanish and make the comparison
    // fail. Gives an empty string when the dialog has no content label.
    static QString contentText(const DesktopDialog* dialog)
    {
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("dialogContent"));
        if (!label) {
            return {};
        }
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    }
    // Watches a dialog until it is gone, deferred deletion included.
    static bool closesAndGoes(DesktopDialog* dialog)
    {
        // QPointer turns null when the object is destroyed, so this tells a deleted dialog from
        // one that is merely hidden. Once it returns true, the caller's raw pointer dangles.
        QPointer<DesktopDialog> watched = dialog;
        drainEvents();
        return watched.isNull();
    }
    // The dialog covers the whole page and its panel stays at least 32 px from the sides and 24 px
    // from top and bottom, so the point (3, 3) always hits the barrier.
    void tapBarrier(DesktopDialog* dialog) const { QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3)); }
};

TEST_F(DialogTest, ErrorDialogShowsTheMessageAsPlainTextWithCopyAndConfirm)
{
    // The tag and the line feed are there on purpose: both have to survive a label that is read as
    // HTML.
    const QString message = QStringLiteral("Import failed: <b>book.epub</b>\nline two");
    showErrorDialog(message);
    DesktopDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "Error");
    EXPECT_EQ(contentText(dialog), message);
    EXPECT_EQ(actionTexts(dialog), (QStringList{"Copy", "Confirm"}));
    EXPECT_EQ(dialog->geometry(), page->rect());
}

TEST_F(DialogTest, ErrorDialogCopyPutsTheMessageOnTheClipboardAndCloses)
{
    struct Case {
        const char* name;
        // Index into the dialog's actions, where Copy is 0 and Confirm is 1.
        int action; // -1 taps the barrier
        bool copies;
    };
    for (const Case& c : {Case{"copy", 0, true}, Case{"confirm", 1, false}, Case{"barrier", -1, false}}) {
        SCOPED_TRACE(c.name);
        // Reset in each round, otherwise the "disk full" copied in the first would still be there
        // for the rounds that must not copy.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        showErrorDialog(QStringLiteral("disk full"));
        DesktopDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        // Holds its own copy of the future, fetched before the click that closes the dialog.
        const SharedFuture<QVariant> result = dialog->result();
        if (c.action < 0) {
            tapBarrier(dialog);
        } else {
            QTest::mouseClick(dialog->actions().at(c.action), Qt::LeftButton);
        }
        // Checked before any events are drained, so the result has to be complete by the time the
        // click returns.
        EXPECT_TRUE(result.isDone());
        EXPECT_TRUE(closesAndGoes(dialog));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copies ? "disk full" : "before");
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST_F(DialogTest, ErrorDialogEndsTheSplashWaitForAReopenedBook)
{
    LaunchSplashCoordinator& splash = controller->launchSplash();
    splash.start([]() -> QCoro::Task<> { co_return; }(), true);
    splash.initializationFinished();
    drainEvents();
    // Shows that the finished start task and initialization were not enough to end the splash, so
    // the error dialog below is what ends it.
    ASSERT_FALSE(splash.finished().isDone());
    showErrorDialog(QStringLiteral("cannot open the book"));
    drainEvents();
    EXPECT_TRUE(splash.finished().isDone());
}

TEST_F(DialogTest, ConfirmationDialogCompletesOnceShownAndConfirmRunsTheAction)
{
    struct Case {
        const char* name;
        int action; // 0 confirm, 1 cancel, -1 barrier
        bool withAction;
        int expectedRuns;
        QVariant expectedResult;
    };
    // The result keeps three outcomes apart: true for confirm, false for cancel and an invalid
    // QVariant for the barrier. Confirm comes first here, while in the error dialog it is the
    // second action.
    const Case cases[] = {
        {"confirm", 0, true, 1, true},
        {"cancel", 1, true, 0, false},
        {"barrier", -1, true, 0, QVariant()},
        {"confirm without action", 0, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        // Left empty in the last case, where confirming must still close the dialog and report
        // true.
        std::function<void()> onConfirm;
        if (c.withAction) {
            onConfirm = [&runs]() { ++runs; };
        }
        // Returns while the dialog is still open.
        runTask(showTarvoDefaultDialog(page.get(), QStringLiteral("Delete book"), QStringLiteral("Delete it?"),
                                       onConfirm));
        DesktopDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), "Delete book");
        EXPECT_EQ(contentText(dialog), "Delete it?");
        EXPECT_EQ(actionTexts(dialog), (QStringList{"Confirm", "Cancel"}));
        const SharedFuture<QVariant> result = dialog->result();
        if (c.action < 0) {
            tapBarrier(dialog);
        } else {
            QTest::mouseClick(dialog->actions().at(c.action), Qt::LeftButton);
        }
        // Has to stop the test on failure, because await_resume below reads the value directly and
        // needs a completed future.
        ASSERT_TRUE(result.isDone());
        EXPECT_EQ(result.await_resume(), c.expectedResult);
        EXPECT_EQ(runs, c.expectedRuns);
        EXPECT_TRUE(closesAndGoes(dialog));
    }
}

TEST_F(DialogTest, OpenDialogHoldsBackInputMeantForThePage)
{
    auto* field = new QLineEdit(page.get());
    field->setGeometry(10, 10, 200, 30);
    field->show();
    field->setFocus();
    int pagePresses = 0;
    auto* button = new QPushButton(QStringLiteral("page"), page.get());
    button->setGeometry(10, 50, 100, 30);
    button->show();
    QObject::connect(button, &QPushButton::clicked, [&]() { ++pagePresses; });

    int shortcuts = 0;
    auto* open = new QAction(page.get());
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // A window shortcut fires wherever the focus is in the window, and the dialog lives in that
    // same window, so focus alone would not hold it back.
    open->setShortcutContext(Qt::WindowShortcut);
    page->addAction(open);
    QObject::connect(open, &QAction::triggered, [&]() { ++shortcuts; });

    runTask(showTarvoDefaultDialog(page.get(), QStringLiteral("Title"), QStringLiteral("Body")));
    DesktopDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Keeps the dialog open even if a press meant for the page ends up on the barrier.
    dialog->setBarrierDismissible(false);
    QTest::keyClick(dialog, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 0);
    // These events are addressed straight to the page's widgets, past focus and stacking, so the
    // dialog has to stop them on their way and not merely cover the page.
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(pagePresses, 0);
    EXPECT_FALSE(dialog->isClosed());

    // Tab stays inside the dialog.
    for (int i = 0; i < 4; ++i) {
        // Four presses exceed the dialog's two actions, so the focus has to wrap around. The
        // dialog itself receives the key when nothing has the focus.
        QTest::keyClick(page->focusWidget() ? page->focusWidget() : dialog, Qt::Key_Tab);
        QWidget* focused = page->focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(dialog->isAncestorOf(focused) || focused == dialog);
    }

    // The same input now has to arrive, which proves that the dialog blocked it before and not a
    // faulty setup.
    dialog->close();
    drainEvents();
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(field->text(), "abc");
    QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 1);
}

TEST_F(DialogTest, EscapeAndTheBarrierCloseOnlyADismissibleDialog)
{
    for (const bool dismissible : {true, false}) {
        SCOPED_TRACE(dismissible);
        // No test code deletes this object; it removes itself after closing, which closesAndGoes
        // confirms below.
        auto* dialog = new DesktopDialog(page.get(), QStringLiteral("Title"));
        dialog->setBarrierDismissible(dismissible);
        dialog->open();
        QTest::keyClick(dialog, Qt::Key_Escape);
        // In the dismissible round Escape has already closed the dialog, but its deletion waits
        // for the event loop, so the tap still reaches a live object and must do no harm.
        tapBarrier(dialog);
        EXPECT_EQ(dialog->isClosed(), dismissible);
        if (!dismissible) {
            // close() works regardless of the flag, which limits only Escape and the barrier.
            dialog->close();
        }
        EXPECT_TRUE(closesAndGoes(dialog));
    }
}

TEST_F(DialogTest, NewerDialogTakesTheInputFromTheOneBelow)
{
    runTask(showTarvoDefaultDialog(page.get(), QStringLiteral("Below"), QStringLiteral("first")));
    DesktopDialog* below = openDialog();
    ASSERT_NE(below, nullptr);
    showErrorDialog(QStringLiteral("on top"));
    DesktopDialog* top = openDialog();
    ASSERT_NE(top, below);
    // Presses Confirm on the covered dialog directly; it has to be swallowed because another
    // dialog is above it.
    QTest::mouseClick(below->actions().at(0), Qt::LeftButton);
    EXPECT_FALSE(below->isClosed());
    QTest::mouseClick(top->actions().at(1), Qt::LeftButton);
    EXPECT_TRUE(top->isClosed());
    // The closed dialog is deleted here, after which the lower one is topmost and takes input
    // again.
    drainEvents();
    EXPECT_EQ(openDialog(), below);
    QTest::mouseClick(below->actions().at(1), Qt::LeftButton);
    EXPECT_TRUE(closesAndGoes(below));
}

TEST_F(DialogTest, DialogKeepsItsDistanceToTheWindowEdgesAndItsWidthBounds)
{
    struct Case {
        QSize window;
        int minWidth;
        int maxWidth;
    };
    // A long text without spaces pushes the panel towards its limits in both directions.
    runTask(showTarvoDefaultDialog(page.get(), QStringLiteral("Title"), QString(3000, QLatin1Char('x'))));
    DesktopDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The insets take 64 px of the width. 800 leaves 736, so the maximum of 720 decides; 400
    // leaves 336, less than the usual minimum of 480, and there the minimum gives way to the
    // insets.
    for (const Case& c : {Case{{1400, 900}, 480, 720}, Case{{800, 600}, 480, 720}, Case{{400, 300}, 0, 336}}) {
        SCOPED_TRACE(c.window.width());
        page->resize(c.window);
        const auto* panel = dialog->findChild<QWidget*>(QStringLiteral("dialogPanel"));
        ASSERT_NE(panel, nullptr);
        // Read right after the resize with no events drained, so the panel has to be placed during
        // the resize itself.
        const QRect box = panel->geometry();
        EXPECT_GE(box.left(), 32);
        EXPECT_GE(box.top(), 24);
        EXPECT_LE(box.right() + 1, c.window.width() - 32);
        EXPECT_LE(box.bottom() + 1, c.window.height() - 24);
        EXPECT_GE(box.width(), c.minWidth);
        EXPECT_LE(box.width(), c.maxWidth);
    }
    dialog->close();
}

TEST(PcDialogStylesTest, DialogThemeTakesItsColoursFromTheScheme)
{
    // With no widget to read from, the theme still yields a complete scheme, the same one for both
    // sides of the comparison.
    const ColorScheme scheme = DesktopTheme::of(nullptr);
    const DialogTheme theme = PcDialogStyles::dialogTheme(scheme);
    EXPECT_EQ(theme.background, scheme.role(QStringLiteral("surfaceContainerHigh")));
    EXPECT_EQ(theme.borderColor, scheme.role(QStringLiteral("outlineVariant")));
    EXPECT_EQ(theme.titleColor, scheme.onSurface());
    EXPECT_EQ(theme.contentColor, scheme.role(QStringLiteral("onSurfaceVariant")));
    EXPECT_EQ(theme.titleFont.pixelSize(), 20);
    EXPECT_EQ(theme.contentFont.pixelSize(), 14);
    EXPECT_NEAR(theme.barrierColor.alphaF(), 0.38, 0.005);
    EXPECT_NEAR(theme.shadowColor.alphaF(), 0.18, 0.005);
    EXPECT_EQ(theme.actionsPadding, QMargins(20, 0, 20, 16));
    // The same distances that the dialog test above measures between panel and window edges.
    EXPECT_EQ(theme.insetPadding, QMargins(32, 24, 32, 24));
    EXPECT_EQ(theme.minWidth, 480);
    EXPECT_EQ(theme.maxWidth, 720);
}

TEST(PcDialogStylesTest, OutlinedDecorationBordersByState)
{
    PcDialogStyles::InputDecorationOptions options;
    options.labelText = QStringLiteral("Name");
    options.hintText = QStringLiteral("Your name");
    const InputDecoration decoration = PcDialogStyles::outlinedInputDecoration(nullptr, options);
    const ColorScheme scheme = DesktopTheme::of(nullptr);
    EXPECT_EQ(decoration.labelText, "Name");
    EXPECT_EQ(decoration.hintText, "Your name");
    EXPECT_EQ(decoration.contentPadding, QMargins(12, 14, 12, 14));
    EXPECT_EQ(decoration.enabledBorder.width, 1);
    EXPECT_EQ(decoration.enabledBorder.color, scheme.role(QStringLiteral("outlineVariant")));
    EXPECT_EQ(decoration.focusedBorder.width, 2);
    EXPECT_EQ(decoration.focusedBorder.color, scheme.primary());
    EXPECT_EQ(decoration.errorBorder.color, scheme.role(QStringLiteral("error")));
    EXPECT_EQ(decoration.focusedErrorBorder.width, 2);
    EXPECT_NEAR(decoration.disabledBorder.color.alphaF(), 0.12, 0.005);

    QLineEdit field;
    decoration.apply(&field);
    EXPECT_EQ(field.placeholderText(), "Your name");
}

} // namespace
