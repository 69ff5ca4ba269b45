/*
 * Lays out the bookmark and theme buttons and keeps the theme button in step with mode_. Every
 * mode change goes through setThemeMode(), which stores the mode and redraws the icon and texts. A
 * click additionally emits themeModeSwitched and starts a save, while the stored mode loaded at
 * construction does neither.
 */
#include "app/user_widget/reader_bottom_actions.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "platform/background_task.h"

#include <QHBoxLayout>
#include <QStyle>

ReaderBottomActions::ReaderBottomActions(std::function<void()> onBookmark, QWidget* leading, QWidget* parent)
    : QWidget(parent)
{
    // 128 is three widths of 40 plus two gaps of 4; without a leading widget the row holds just
    // the two buttons.
    setFixedSize(128, 40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (leading) {
        leading->setParent(this);
        row->addWidget(leading);
    }
    bookmark_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::bookmark), S::texts().bookmark(),
                                           std::move(onBookmark), false, this);
    bookmark_->setObjectName(QStringLiteral("bookmark"));
    row->addWidget(bookmark_);
    // Made without icon or text; showMode() supplies both, so it can run only after theme_ is set.
    theme_ = new PcReaderMenuIconAction(QIcon(), QString(), [this] { switchThemeMode(); }, false, this);
    theme_->setObjectName(QStringLiteral("reader-theme-mode-action"));
    row->addWidget(theme_);
    showMode();
    // The mode stored when the menu was made.
    QPointer<ReaderBottomActions> self(this);
    // The lambda captures nothing and takes the pointer as a parameter, because parameters live in
    // the coroutine while captures would die with the temporary lambda. The pointer is checked
    // after the wait, as the menu may be gone by then.
    launchDetached(
        [](QPointer<ReaderBottomActions> self) -> QCoro::Task<> {
            const ThemeMode stored = co_await MyManager::load();
            if (self) {
                self->setThemeMode(stored);
            }
        }(self),
        QStringLiteral("reader theme mode"));
}

void ReaderBottomActions::setBookmarked(bool bookmarked)
{
    bookmark_->setHighlighted(bookmarked);
    bookmark_->setMenuIcon(readerMenuIcon(bookmarked ? ReaderMenuIcon::bookmarkFilled : ReaderMenuIcon::bookmark));
}

void ReaderBottomActions::setThemeMode(ThemeMode mode)
{
    mode_ = mode;
    showMode();
}

// The cycle is system, dark, light, system; the return after the switch covers a value outside the
// enumeration.
ThemeMode ReaderBottomActions::nextMode(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return ThemeMode::dark;
    case ThemeMode::dark:
        return ThemeMode::light;
    case ThemeMode::light:
        return ThemeMode::system;
    }
    return ThemeMode::system;
}

// mode_ is updated first, so the redraw, the signal and the save all use the new mode. The save is
// detached and the click doesn't wait for it.
void ReaderBottomActions::switchThemeMode()
{
    setThemeMode(nextMode(mode_));
    emit themeModeSwitched(mode_);
    launchDetached(MyManager::save(mode_), QStringLiteral("theme mode"));
}

void ReaderBottomActions::showMode()
{
    const S& texts = S::texts();
    QString tooltip;
    ReaderMenuIcon icon = ReaderMenuIcon::themeAuto;
    switch (mode_) {
    case ThemeMode::system:
        tooltip = texts.followSystem();
        icon = ReaderMenuIcon::themeAuto;
        break;
    case ThemeMode::light:
        tooltip = texts.light();
        icon = ReaderMenuIcon::themeLight;
        break;
    case ThemeMode::dark:
        tooltip = texts.dark();
        icon = ReaderMenuIcon::themeDark;
        break;
    }
    // The tooltip doubles as the accessible name, since the button shows only an icon.
    theme_->setMenuIcon(readerMenuIcon(icon));
    theme_->setToolTip(tooltip);
    theme_->setAccessibleName(tooltip);
}
