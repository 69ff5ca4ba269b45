/*
 * Puts the desktop controls on a real display for a person to judge, and checks nothing about how
 * they look. It builds one page from a command bar, three selection chips and a colour picker,
 * then lets TARVO_LOOK choose what to lay over it. A toast follows in every case, and the event
 * loop runs for the chosen time so the page can be painted and used. A value that names no dialog,
 * such as "controls", leaves the page with just the toast.
 */
#include "app/user_widget/desktop_color_picker.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/privacy_password_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "app/user_widget/toast_service.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// For looking at the controls on a real display: TARVO_LOOK=error|confirm|long|password|controls
// keeps the page up for TARVO_LOOK_SECONDS (default 5) with that dialog and a toast.
class LookTest : public MainPageTest {};

TEST_F(LookTest, ShowsTheControlsForAPersonToLookAt)
{
    const QString look = qEnvironmentVariable("TARVO_LOOK");
    if (look.isEmpty()) {
        GTEST_SKIP() << "set TARVO_LOOK to look at the controls on a display";
    }
    // Replaces the clock that the fixture's tests advance by hand. Nothing advances a clock here,
    // so animations have to run by themselves.
    AnimationClock::setDefaultClock(nullptr);
    page->resize(1000, 700);
    page->move(0, 0);
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto* back = new QToolButton;
    back->setText(QStringLiteral("←"));
    auto* title = new QLabel(QStringLiteral("Appearance"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* search = new QToolButton;
    search->setText(QStringLiteral("⌕"));
    column->addWidget(new DesktopPageCommandBar(title, back, {search}, 8));
    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(28, 16, 28, 0);
    chips->setSpacing(8);
    chips->addWidget(new DesktopSelectionChip(QStringLiteral("All books"), true, [] {}));
    chips->addWidget(new DesktopSelectionChip(QStringLiteral("Unread"), false, [] {}));
    chips->addWidget(new DesktopSelectionChip(QStringLiteral("Finished"), false, [] {}));
    // The stretch takes the spare width, so the chips stay together on the left.
    chips->addStretch(1);
    column->addLayout(chips);
    DesktopColorPicker::Config config;
    config.title = QStringLiteral("Theme colour");
    // Has to equal one of the option ids below, or no colour would be the selected one.
    config.selectedId = QStringLiteral("teal");
    const QStringList names{"blue", "red", "green", "grey", "purple", "pink", "teal", "amber", "indigo", "cyan", "orange"};
    for (const QString& name : names) {
        config.options.append({name, MainController::namedThemeColor(name), std::nullopt});
    }
    config.labelOf = [](const QString& id) { return id; };
    config.onSelected = [](const QString&) {};
    // Edit and delete handlers are given for this value alone; otherwise the picker gets none.
    if (look == QLatin1String("controls")) {
        config.onEdit = [](const QString&) {};
        config.onDelete = [](const QString&) {};
        config.editTooltip = QStringLiteral("Edit");
        config.deleteTooltip = QStringLiteral("Delete");
    }
    config.margin = QMargins(28, 0, 28, 0);
    column->addSpacing(16);
    column->addWidget(new DesktopColorPicker(config));
    column->addStretch(1);
    page->show();

    if (look == QLatin1String("error")) {
        showErrorDialog(QStringLiteral("The book could not be opened: the file \"Moby Dick.epub\" is not a valid "
                                       "EPUB archive (no central directory)."));
    } else if (look == QLatin1String("confirm")) {
        runTask(showTarvoDefaultDialog(page.get(), QStringLiteral("Delete book"),
                                       QStringLiteral("Remove \"Moby Dick\" from the library? The file stays on disk.")));
    } else if (look == QLatin1String("long")) {
        QStringList paragraphs;
        // If each of the 40 paragraphs wraps to two lines, that makes 80 lines. A 700 pixel page
        // would leave under 9 pixels for each, so the text cannot all be in view at once.
        for (int i = 1; i <= 40; ++i) {
            paragraphs.append(QStringLiteral("%1. A release note line that is long enough to wrap onto a second line in "
                                             "the dialog.").arg(i));
        }
        runTask(showTarvoDefaultDialog(page.get(), QStringLiteral("What's new"), paragraphs.join(QLatin1Char('\n'))));
    } else if (look == QLatin1String("password")) {
        // The check finishes at once without closing the dialog, and cancelling does nothing, so
        // neither button's callback takes the dialog off the display.
        auto* dialog = new PrivacyPasswordDialog(
            page.get(), QStringLiteral("Enter Privacy Mode"), [](QString) -> QCoro::Task<> { co_return; }, [] {});
        dialog->open();
        dialog->passwordField()->setText(QStringLiteral("secret"));
    }
    showDefaultToast(QStringLiteral("Wrong Password"));
    // Gives 0 when the variable is unset or not a number. Zero and negative values both fall back
    // to 5 seconds below.
    const int seconds = qEnvironmentVariableIntValue("TARVO_LOOK_SECONDS");
    // The condition is never true, so this runs for the full time, and its result is ignored.
    processEventsUntil([] { return false; }, std::chrono::seconds(seconds > 0 ? seconds : 5));
    // Lets the toast finish before the fixture is torn down, since the toast service is shared and
    // outlives the page.
    processEventsUntil([] { return !ToastService::instance().current(); });
}

} // namespace
