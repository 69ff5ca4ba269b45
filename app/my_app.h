#pragma once

#include "app/service/my_manager.h"
#include "app/user_page/main_page.h"

#include <QPalette>
#include <QPointer>
#include <QWidget>

class AppBackgroundCanvas;
class LoadingOverlay;
class MainController;
class LaunchSplashOverlay;
class StartupGuard;

// The application page the start-up hands over to. From outside in: the app background
// canvas, the desktop window frame, the launch splash overlay, and the main page with the
// loading overlay over it.
// Themes follow the main controller's colours and the stored theme mode.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(StartupGuard& guard, QWidget* parent = nullptr);
    MyApp(StartupGuard& guard, MainPage::Options options, QWidget* parent = nullptr);
    // Gives the application back the palette it had before.
    ~MyApp() override;

    // Holds the window frame and the pages (`AppBackgroundCanvas::setChild`).
    AppBackgroundCanvas* canvas() const { return canvas_; }
    MainPage* mainPage() const { return mainPage_; }
    LoadingOverlay* loadingOverlay() const { return loading_; }
    LaunchSplashOverlay* splashOverlay() const { return splash_; }
    ThemeMode themeMode() const { return themeMode_; }
    // Redraws the whole application in this mode at once; the store keeps it.
    void setThemeMode(ThemeMode mode);
    // The application page while one lives.
    static MyApp* current();

private:
    static QCoro::Task<> loadThemeMode(QPointer<MyApp> self);
    void rebuild();

    QPointer<StartupGuard> guard_;
    MainController* controller_ = nullptr;
    AppBackgroundCanvas* canvas_ = nullptr;
    MainPage* mainPage_ = nullptr;
    LoadingOverlay* loading_ = nullptr;
    LaunchSplashOverlay* splash_ = nullptr;
    ThemeMode themeMode_ = ThemeMode::system;
    // The application's palette before this page set the scheme's: the system's.
    QPalette systemPalette_;
};
