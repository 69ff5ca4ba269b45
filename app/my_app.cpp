#include "app/my_app.h"

#include "app/service/main_controller.h"
#include "app/service/reader_book_route.h"
#include "app/service/startup_guard.h"
#include "app/ui/app_background_canvas.h"
#include "app/ui/app_page_background.h"
#include "app/ui/desktop_window_frame.h"
#include "app/user_page/launch_splash_overlay.h"
#include "app/ui/loading_overlay.h"
#include "app/user_page/main_page.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"

#include <QApplication>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace {

Brightness brightnessFor(ThemeMode mode, const QPalette& system)
{
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return system.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

} // namespace

namespace {
QPointer<MyApp>& currentMyApp()
{
    static QPointer<MyApp> app;
    return app;
}
} // namespace

MyApp::MyApp(StartupGuard& guard, QWidget* parent)
    : MyApp(guard, MainPage::Options{MainPage::Controllers::standard(), std::nullopt}, parent)
{
}

MyApp::MyApp(StartupGuard& guard, MainPage::Options options, QWidget* parent)
    : QWidget(parent), guard_(&guard), controller_(ControllerRegistry::instance().find<MainController>()),
      systemPalette_(QApplication::palette())
{
    setObjectName(QStringLiteral("myApp"));
    currentMyApp() = this;
    MyManager::setHost(this, {[this]() { return themeMode_; }, [this](ThemeMode mode) { setThemeMode(mode); }});
    // The desktop has no system bars to style: the wrapping starts at the canvas.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* layers = new QWidget;
    auto* stack = new QStackedLayout(layers);
    stack->setStackingMode(QStackedLayout::StackAll);
    mainPage_ = new MainPage(guard, std::move(options));
    // The root navigator: the main page at its foot, the readers pushed over it.
    auto* navigator = new PageNavigator;
    navigator->push(new AppPageBackground(mainPage_), QStringLiteral("/"));
    ReaderBookRoute::setNavigator(navigator);
    stack->addWidget(navigator);
    loading_ = new LoadingOverlay(*controller_);
    stack->addWidget(loading_);
    // The main page has started the splash; it lies over the page and its loading overlay.
    splash_ = new LaunchSplashOverlay(controller_->launchSplash(), layers, controller_->splashBackgroundImagePath(),
                                      controller_->splashBackgroundImageFit());

    // From outside in: the one root canvas (the page colour and the app background picture,
    // drawn once), the window frame, the launch splash.
    canvas_ = new AppBackgroundCanvas(new DesktopWindowFrame(splash_), this);
    layout->addWidget(canvas_);

    connect(controller_, &MainController::changed, this, &MyApp::rebuild);
    rebuild();
    loadThemeMode(QPointer<MyApp>(this));
}

MyApp::~MyApp()
{
    QApplication::setPalette(systemPalette_);
}

MyApp* MyApp::current()
{
    return currentMyApp();
}

void MyApp::setThemeMode(ThemeMode mode)
{
    themeMode_ = mode;
    rebuild();
    // The pages make again what they coloured when they were built, as after a switch of
    // language.
    controller_->notifyAppearanceChanged();
    launchDetached(MyManager::save(mode), QStringLiteral("theme mode"));
}

QCoro::Task<> MyApp::loadThemeMode(QPointer<MyApp> self)
{
    ThemeMode mode = ThemeMode::system;
    try {
        mode = co_await MyManager::load();
    } catch (...) {
        // An unreadable store leaves the system's mode.
    }
    if (self && mode != self->themeMode_) {
        self->themeMode_ = mode;
        self->rebuild();
        self->controller_->notifyAppearanceChanged();
    }
}

void MyApp::rebuild()
{
    const ColorScheme scheme = controller_->getThemeColorScheme(brightnessFor(themeMode_, systemPalette_));
    // The whole application takes the scheme's palette, not only this page: a widget made
    // before it is placed (a row, a sheet's content) reads its colours in the right mode.
    const QPalette palette = scheme.toPalette();
    if (QApplication::palette() != palette) {
        QApplication::setPalette(palette);
        // A widget under a style sheet keeps the palette it was polished with, so a page
        // built in one mode would keep that mode's ink: polished again, it takes the new one.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (QStyle* style = widget->style(); style && style->inherits("QStyleSheetStyle")) {
                style->unpolish(widget);
                style->polish(widget);
            }
        }
    }
    if (this->palette() != palette) {
        setPalette(palette);
    }
    loading_->setScheme(scheme);
    loading_->refresh();
    loading_->setVisible(controller_->isLoading());
    if (loading_->isVisible()) {
        loading_->raise();
    }
}
