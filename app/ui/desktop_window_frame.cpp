/*
 * Stacks a title bar above a page and keeps it in step with the window. Clicks and drags go from
 * the bar through action callbacks to the window manager; the resulting state comes back through
 * the listener callbacks, which update the cached flags and the bar. The frame registers with the
 * manager in showEvent and leaves it when the program hides the frame or in the destructor.
 * Background and full screen changes arrive separately, through a watch callback and a signal.
 */
#include "app/ui/desktop_window_frame.h"

#include "app/generated/l10n.h"
#include "app/service/reader_desktop_fullscreen_service.h"
#include "app/service/desktop_window_manager.h"
#include "app/ui/desktop_window_theme.h"
#include "app/ui/desktop_window_title_bar.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "platform/tarvo_error.h"

#include <QHideEvent>
#include <QPainter>
#include "app/ui/app_page_background.h"
#include <QVBoxLayout>

namespace {

// The frame is shown before any language may have been loaded.
const S& texts(const QObject* context)
{
    // Strings scoped to the context win; without them the current language is used, and English is
    // loaded if asking for that throws.
    if (const S* scoped = context ? S::maybeOf(context) : nullptr) {
        return *scoped;
    }
    try {
        return S::current();
    } catch (const StateError&) {
        S::load(LocaleCode(QStringLiteral("en")));
        return S::current();
    }
}

} // namespace

const QString DesktopWindowFrame::windowTitle = QStringLiteral("Tarvo Reader");

DesktopWindowFrame::DesktopWindowFrame(QWidget* child, QWidget* parent) : QWidget(parent), child_(child)
{
    setObjectName(QStringLiteral("desktopWindowFrame"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The leading :: is needed, because the local name texts already hides the function within its
    // own initializer.
    const S& texts = ::texts(parent);
    // The callbacks hold a guarded pointer, so one that runs after the frame is destroyed does
    // nothing.
    QPointer<DesktopWindowFrame> self(this);
    DesktopWindowTitleBar::Actions actions;
    actions.minimize = [self]() {
        if (self) {
            self->manager().minimize();
        }
    };
    actions.toggleMaximize = [self]() {
        if (self) {
            self->toggleMaximize();
        }
    };
    actions.close = [self]() {
        if (self) {
            // The callback returns void and cannot await, so the close operation is handed on to
            // run detached.
            launchDetached(self->manager().close(), QStringLiteral("window close"));
        }
    };
    actions.startDragging = [self]() {
        if (self) {
            self->manager().startDragging();
        }
    };
    titleBar_ = new DesktopWindowTitleBar(
        platform_, windowTitle, {texts.fontReduce(), texts.fontEnlarge(), texts.reset(), texts.close()}, std::move(actions),
        this);
    column->addWidget(titleBar_);
    if (child) {
        column->addWidget(child, 1);
    } else {
        // Without a page the stretch takes the spare height and keeps the bar at the top.
        column->addStretch(1);
    }
    connect(&ReaderDesktopFullscreenService::instance(), &ReaderDesktopFullscreenService::fullscreenChanged, this,
            &DesktopWindowFrame::updateTitleBarVisibility);
    AppPageBackground::watch(this, [self](bool active) {
        if (self) {
            self->seeThrough_ = active;
            self->applyTheme();
        }
    });
    applyTheme();
    updateTitleBarVisibility();
}

DesktopWindowFrame::~DesktopWindowFrame()
{
    if (listeningTo_) {
        listeningTo_->removeListener(this);
    }
}

DesktopWindowManager& DesktopWindowFrame::manager()
{
    return DesktopWindowManager::of(this);
}

void DesktopWindowFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    DesktopWindowManager& windowManager = manager();
    // A repeated show must not register twice, and a frame moved into another window has to leave
    // the old manager first.
    if (listeningTo_ != &windowManager) {
        if (listeningTo_) {
            listeningTo_->removeListener(this);
        }
        listeningTo_ = &windowManager;
        windowManager.addListener(this);
    }
    // Left without a focus widget, the window would give its first button the focus as it
    // opens, and Space would close it. The window holds the focus itself; Tab leads on.
    QWidget* top = window();
    if (!top->focusWidget() || titleBar_->isAncestorOf(top->focusWidget())) {
        top->setFocus(Qt::OtherFocusReason);
    }
    // Maximize changes made while the frame was not registered sent no callback here, so the state
    // is read directly.
    maximized_ = windowManager.isMaximized();
    titleBar_->setMaximized(maximized_);
    seeThrough_ = AppPageBackground::isActive(this);
    applyTheme();
    updateTitleBarVisibility();
}

// A spontaneous hide comes from the window system, as when the window is minimized, and keeps the
// registration; a hide made by the program ends it.
void DesktopWindowFrame::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only a frame that is shown follows the window.
    if (listeningTo_ && !event->spontaneous()) {
        listeningTo_->removeListener(this);
        listeningTo_ = nullptr;
    }
}

void DesktopWindowFrame::onWindowFocus()
{
    if (!focused_) {
        focused_ = true;
        titleBar_->setFocused(true);
    }
}

void DesktopWindowFrame::onWindowBlur()
{
    if (focused_) {
        focused_ = false;
        titleBar_->setFocused(false);
    }
}

void DesktopWindowFrame::onWindowMaximize()
{
    if (!maximized_) {
        maximized_ = true;
        titleBar_->setMaximized(true);
    }
}

void DesktopWindowFrame::onWindowUnmaximize()
{
    if (maximized_) {
        maximized_ = false;
        titleBar_->setMaximized(false);
    }
}

void DesktopWindowFrame::toggleMaximize()
{
    // Leaves maximized_ alone: the flag changes when the manager reports back through the listener
    // callbacks, or at the next show.
    if (maximized_) {
        manager().unmaximize();
    } else {
        manager().maximize();
    }
}

void DesktopWindowFrame::updateTitleBarVisibility()
{
    titleBar_->setVisible(!ReaderDesktopFullscreenService::instance().isFullscreen());
}

void DesktopWindowFrame::applyTheme()
{
    titleBar_->setColorScheme(desktopWindowColorScheme());
    titleBar_->setSeeThrough(seeThrough_);
    update();
}

void DesktopWindowFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppPageBackground::surfaceColor(this, desktopWindowColorScheme().surface()));
}
