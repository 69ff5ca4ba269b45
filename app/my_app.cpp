#include "app/my_app.h"

#include "app/main_controller.h"
#include "app/startup_guard.h"
#include "app/ui/app_background_canvas.h"
#include "app/ui/app_page_background.h"
#include "app/ui/loading_overlay.h"
#include "app/user_page/main_page.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

Brightness brightnessFor(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

} // namespace

MyApp::MyApp(StartupGuard& guard, QWidget* parent)
    : MyApp(guard, MainPage::Options{MainPage::Controllers::standard(), std::nullopt}, parent)
{
}

MyApp::MyApp(StartupGuard& guard, MainPage::Options options, QWidget* parent)
    : QWidget(parent), guard_(&guard), controller_(ControllerRegistry::instance().find<MainController>())
{
    setObjectName(QStringLiteral("myApp"));
    // The desktop has no system bars to style: the wrapping starts at the canvas.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* layers = new QWidget;
    auto* stack = new QStackedLayout(layers);
    stack->setStackingMode(QStackedLayout::StackAll);
    mainPage_ = new MainPage(guard, std::move(options));
    stack->addWidget(new AppPageBackground(mainPage_));
    loading_ = new LoadingOverlay(*controller_);
    stack->addWidget(loading_);
    // Until the launch splash overlay moves in: the name on the window colour, gone once
    // the splash coordinator lets it go.
    splash_ = new QLabel(QStringLiteral("Tarvo"));
    splash_->setObjectName(QStringLiteral("launchSplashOverlay"));
    splash_->setAlignment(Qt::AlignCenter);
    splash_->setAutoFillBackground(true);
    QFont font = splash_->font();
    font.setPointSizeF(font.pointSizeF() * 2.4);
    splash_->setFont(font);
    stack->addWidget(splash_);

    // The one root canvas: it fills with the page colour and draws the app background
    // picture once, behind every page.
    canvas_ = new AppBackgroundCanvas(layers, this);
    layout->addWidget(canvas_);

    connect(controller_, &MainController::changed, this, &MyApp::rebuild);
    connect(&controller_->launchSplash(), &LaunchSplashCoordinator::changed, this, &MyApp::rebuild);
    rebuild();
    loadThemeMode(QPointer<MyApp>(this));
}

QCoro::Task<> MyApp::loadThemeMode(QPointer<MyApp> self)
{
    ThemeMode mode = ThemeMode::system;
    try {
        mode = co_await MyManager::load();
    } catch (...) {
        // An unreadable store leaves the system's mode.
    }
    if (self) {
        self->themeMode_ = mode;
        self->rebuild();
    }
}

void MyApp::rebuild()
{
    const ColorScheme scheme = controller_->getThemeColorScheme(brightnessFor(themeMode_));
    if (palette() != scheme.toPalette()) {
        setPalette(scheme.toPalette());
    }
    loading_->setScheme(scheme);
    loading_->refresh();
    loading_->setVisible(controller_->isLoading());
    if (loading_->isVisible()) {
        loading_->raise();
    }
    splash_->setVisible(controller_->launchSplash().isVisible());
    if (splash_->isVisible()) {
        splash_->raise();
    }
}
