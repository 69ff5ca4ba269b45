#pragma once

#include "app/service/my_manager.h"

#include <QWidget>

#include <functional>

class PcReaderMenuIconAction;

// The right end of the reader menu's bottom panel: the reader's leading control, the
// bookmark switch and the theme-mode switch (follow system, dark, light, in that cycle).
// A switched mode shows at once and is then applied to the whole application and stored.
class ReaderBottomActions : public QWidget {
    Q_OBJECT
public:
    ReaderBottomActions(std::function<void()> onBookmark, QWidget* leading, QWidget* parent = nullptr);

    void setBookmarked(bool bookmarked);
    ThemeMode themeMode() const { return mode_; }
    void setThemeMode(ThemeMode mode);
    PcReaderMenuIconAction* bookmarkAction() const { return bookmark_; }
    PcReaderMenuIconAction* themeModeAction() const { return theme_; }

    static ThemeMode nextMode(ThemeMode mode);

signals:
    // The user chose a new mode; the application's theme holder applies and stores it.
    void themeModeSwitched(ThemeMode mode);

private:
    void switchThemeMode();
    void showMode();

    PcReaderMenuIconAction* bookmark_;
    PcReaderMenuIconAction* theme_;
    ThemeMode mode_ = ThemeMode::system;
};
