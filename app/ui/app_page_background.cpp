/*
 * Makes a page see-through while a background picture stands behind it, and lets other widgets
 * follow the same state. The wrapper nests the page in a theme scope and that in a canvas of its
 * own. On construction, reparenting and showing, refresh decides whether the wrapper takes effect
 * and which canvas draws for it; applyTheme then sets or clears the transparent palette. The
 * watcher class does the same tracking for an arbitrary widget and reports through a callback.
 */
#include "app/ui/app_page_background.h"

#include "app/service/main_controller.h"
#include "app/ui/app_background_canvas.h"
#include "platform/controller_registry.h"

#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace detail {

// Follows one widget's background scope and reports changes of its active flag.
class AppBackgroundScopeWatcher : public QObject {
public:
    // The context owns the watcher, so the watch ends with it. The starting state is recorded
    // without a call to onChange, so a caller that needs it must ask isActive itself.
    AppBackgroundScopeWatcher(QWidget* context, std::function<void(bool)> onChange)
        : QObject(context), context_(context), onChange_(std::move(onChange))
    {
        context->installEventFilter(this);
        last_ = AppPageBackground::isActive(context);
        follow();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == context_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
            // Reparenting can put the context under another canvas. The connection moves there
            // first, then the flag is compared, since the old canvas's signals no longer matter.
            follow();
            check();
        }
        return false;
    }

private:
    void follow()
    {
        AppBackgroundCanvas* scope = AppBackgroundCanvas::scopeOf(context_);
        // Returning here for an unchanged scope keeps a single connection per canvas; a second one
        // would run check twice for each signal.
        if (scope == scope_) {
            return;
        }
        if (scope_) {
            disconnect(scope_, nullptr, this, nullptr);
        }
        scope_ = scope;
        if (scope) {
            connect(scope, &AppBackgroundCanvas::activeChanged, this, [this]() { check(); });
        }
    }
    void check()
    {
        const bool active = AppPageBackground::isActive(context_);
        // Show events, reparenting and the canvas signal all lead here, and the comparison lets
        // only real changes through to the callback.
        if (active != last_) {
            last_ = active;
            onChange_(active);
        }
    }

    QWidget* context_;
    std::function<void(bool)> onChange_;
    QPointer<AppBackgroundCanvas> scope_;
    bool last_ = false;
};

} // namespace detail

AppPageBackground::AppPageBackground(QWidget* page, QWidget* parent) : QWidget(parent), page_(page)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The theme scope sits between the canvas and the page, so a canvas that draws for
    // this page alone still fills with the surrounding colours.
    themeScope_ = new QWidget;
    themeScope_->setObjectName(QStringLiteral("appPageThemeScope"));
    auto* scopeLayout = new QVBoxLayout(themeScope_);
    scopeLayout->setContentsMargins(0, 0, 0, 0);
    scopeLayout->setSpacing(0);
    if (page) {
        scopeLayout->addWidget(page);
    }
    canvas_ = new AppBackgroundCanvas(themeScope_, this);
    layout->addWidget(canvas_);
    // Has to come last, as it uses both the canvas and the theme scope.
    refresh();
}

bool AppPageBackground::isActive(const QWidget* context)
{
    const AppBackgroundCanvas* scope = AppBackgroundCanvas::scopeOf(context);
    return scope && scope->isActive();
}

QColor AppPageBackground::surfaceColor(const QWidget* context, QColor color, double opacity)
{
    if (isActive(context)) {
        // The default opacity of 0 makes the colour fully transparent. An opacity of 0.6 gives
        // alpha 0.6, and 1.5 is held to 1.
        color.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    }
    return color;
}

void AppPageBackground::watch(QWidget* context, std::function<void(bool)> onChange)
{
    new detail::AppBackgroundScopeWatcher(context, std::move(onChange));
}

bool AppPageBackground::inPopup(const QWidget* widget)
{
    const QWidget* window = widget->window();
    if (qobject_cast<const QDialog*>(window) || qobject_cast<const QMenu*>(window)) {
        return true;
    }
    switch (window->windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Popup:
    case Qt::Drawer:
        return true;
    default:
        return false;
    }
}

bool AppPageBackground::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        refresh();
    }
    return QWidget::event(event);
}

void AppPageBackground::refresh()
{
    bool nested = false;
    for (const QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        // Only an outer wrapper that is itself in effect counts. Inside one that has stood down,
        // this wrapper may still take effect.
        if (auto* outer = qobject_cast<const AppPageBackground*>(at); outer && outer->wrapping_) {
            nested = true;
            break;
        }
    }
    wrapping_ = !nested && !inPopup(this) && ControllerRegistry::instance().isRegistered<MainController>();
    // Unwrapped, the page stands as it is: its canvas neither draws nor scopes.
    canvas_->setSuppressed(!wrapping_);
    AppBackgroundCanvas* scope = wrapping_ ? AppBackgroundCanvas::scopeOf(canvas_) : nullptr;
    if (scope != scope_) {
        if (scope_) {
            disconnect(scope_, nullptr, this, nullptr);
        }
        scope_ = scope;
        if (scope) {
            connect(scope, &AppBackgroundCanvas::activeChanged, this, &AppPageBackground::applyTheme);
        }
    }
    applyTheme();
}

void AppPageBackground::applyTheme()
{
    const bool themed = wrapping_ && scope_ && scope_->isActive();
    // Setting a palette sends change events through the whole page, so it happens only when the
    // state flips.
    if (themed == themed_) {
        return;
    }
    themed_ = themed;
    if (themed) {
        // The surrounding palette with a see-through page background; bars that fill
        // with the window colour go see-through with it.
        // Only the window colour is set, so the other roles still follow the surroundings.
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::transparent);
        themeScope_->setPalette(palette);
    } else {
        // A default palette sets no roles, so the theme scope inherits all its colours from its
        // parent again.
        themeScope_->setPalette(QPalette());
    }
}
