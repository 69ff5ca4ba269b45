#include "app/startup_host.h"

#include "app/errors/stack_trace.h"
#include "app/service/startup_guard.h"
#include "app/ui/desktop_window_frame.h"
#include "app/user_page/splash_page.h"
#include "app/user_page/startup_failure_page.h"

#include <QStackedLayout>
#include <QTimer>

StartupHost::StartupHost(StartupGuard& guard, Prepare prepare, AppFactory app, QWidget* parent)
    : QWidget(parent), guard_(&guard), appFactory_(std::move(app)), stack_(new QStackedLayout(this))
{
    // The splash and the failure page sit in the window's frame; the application
    // brings its own.
    splash_ = new DesktopWindowFrame(new SplashPage(QString(), BackgroundImageFit::crop), this);
    stack_->addWidget(splash_);

    connect(&guard, &StartupGuard::changed, this, &StartupHost::rebuild);
    guard.start();
    // After the first frame, as the preparation may take a while.
    QTimer::singleShot(0, this, [this, prepare = std::move(prepare)]() { initialize(QPointer<StartupHost>(this), prepare); });
}

StartupHost::~StartupHost()
{
    if (guard_) {
        guard_->dispose();
    }
}

QWidget* StartupHost::currentPage() const
{
    QWidget* current = stack_->currentWidget();
    auto* frame = qobject_cast<DesktopWindowFrame*>(current);
    return frame ? frame->child() : current;
}

QCoro::Task<> StartupHost::initialize(QPointer<StartupHost> self, Prepare prepare)
{
    QPointer<StartupGuard> guard = self ? self->guard_ : nullptr;
    try {
        co_await prepare();
    } catch (...) {
        // Ignored when a step already recorded the failure.
        if (guard) {
            guard->fail(QStringLiteral("bootstrap"), std::current_exception(), currentStackTrace());
        }
        co_return;
    }
    if (!self || !guard || !guard->isRunning()) {
        co_return;
    }
    guard->waitingFor();
    self->ready_ = true;
    try {
        self->rebuild();
    } catch (...) {
        // The application page could not be made: that fails the start, not silently.
        if (guard) {
            guard->fail(guard->currentStage(), std::current_exception(), currentStackTrace());
        }
    }
}

void StartupHost::rebuild()
{
    if (guard_ && guard_->failure()) {
        if (!failurePage_) {
            failurePage_ = new DesktopWindowFrame(new StartupFailurePage(*guard_->failure()), this);
            stack_->addWidget(failurePage_);
        }
        stack_->setCurrentWidget(failurePage_);
        if (app_) {
            app_->hide();
        }
        // A start that fails before the window was set up still shows its report.
        if (QWidget* top = window(); top != this && !top->isVisible()) {
            top->show();
        }
        return;
    }
    if (ready_) {
        if (!app_ && appFactory_) {
            app_ = appFactory_(this);
            stack_->addWidget(app_);
        }
        if (app_) {
            stack_->setCurrentWidget(app_);
        }
    }
}
