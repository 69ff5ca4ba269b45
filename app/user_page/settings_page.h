#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AnimationController;
class DesktopResizeDivider;
class SettingHomePage;
class SettingsPageController;
class SyncServiceController;

namespace detail {
class SettingsPageStage;
}

// The settings destination: the resizable navigation column with the settings home, the
// divider, and the chosen settings page, which cross-fades in when the choice changes.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double minNavigationWidth = 280.0;
    static constexpr double maxNavigationWidth = 420.0;
    static constexpr double defaultNavigationWidth = 320.0;
    static constexpr int switchMs = 240;
    static constexpr double slideFraction = 0.015;
    static inline const QString navigationWidthKey = QStringLiteral("settingsNavigationWidth");

    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    // The home and the current page appear once the settings controller is registered.
    void attachController();
    // The sync the sync page runs; handed before `attachController` builds the first page.
    void attachSync(SyncServiceController* sync);

    // A stored width: absent or not a number gives 320; held to 280..420.
    static double parseNavigationWidth(const std::optional<QString>& stored);
    double navigationWidth() const { return navigationWidth_; }
    // A drag on the divider moved by `delta`.
    void updateNavigationWidth(double delta);
    // The drag ended: the width goes to the preferences without decimals.
    void saveNavigationWidth();

    SettingHomePage* home() const { return home_; }
    QWidget* navigationColumn() const { return column_; }
    DesktopResizeDivider* divider() const { return divider_; }
    // The page on the right and its key; the one fading out is not it.
    QWidget* currentPage() const;
    QString currentPageKey() const { return shownKey_; }
    QWidget* outgoingPage() const;
    bool isSwitching() const;

private:
    void rebuild();

    QPointer<SettingsPageController> settings_;
    QPointer<SyncServiceController> sync_;
    double navigationWidth_;
    QWidget* column_;
    DesktopResizeDivider* divider_;
    detail::SettingsPageStage* stage_;
    SettingHomePage* home_ = nullptr;
    QString shownKey_;
    QString shownLanguage_;
};
