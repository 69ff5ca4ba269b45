/*
 * Keeps a vector of routes in step with the pages of the stacked widget, the last route being the
 * page shown. push() hides the window's open layers and records them in the new route; pop() shows
 * the page beneath, disposes of the old one and brings its layers back. A route's future completes
 * in dispose(), which also ties the life of its scope to that of its page.
 */
#include "platform/page_navigator.h"

#include <QKeyEvent>

PageNavigator::PageNavigator(QWidget* parent) : QStackedWidget(parent) {}

PageNavigator::~PageNavigator()
{
    // Routes go from the top down, and their pages are deleted at once instead of waiting for the
    // event loop. Futures still open complete with an invalid QVariant.
    while (!routes_.empty()) {
        Route route = std::move(routes_.back());
        routes_.pop_back();
        dispose(route, {}, true);
    }
}

SharedFuture<QVariant> PageNavigator::push(QWidget* page, QString routeName, std::unique_ptr<PageScope> scope)
{
    Route route;
    route.page = page;
    route.name = std::move(routeName);
    route.scope = std::move(scope);
    // Taken before the route is moved into the vector.
    auto future = route.result.future();
    route.covered = coverLayers();
    addWidget(page);
    setCurrentWidget(page);
    routes_.push_back(std::move(route));
    emit routesChanged();
    return future;
}

SharedFuture<QVariant> PageNavigator::replace(QWidget* page, QString routeName, std::unique_ptr<PageScope> scope)
{
    // The old route leaves the vector first, but its page stays in the widget until push() has
    // made the new one current, so the page beneath is not shown in between.
    std::optional<Route> old;
    if (!routes_.empty()) {
        old = std::move(routes_.back());
        routes_.pop_back();
    }
    auto future = push(page, std::move(routeName), std::move(scope));
    if (old) {
        // The layers the replaced page covered still wait under the new one.
        routes_.back().covered += old->covered;
        dispose(*old, {});
    }
    return future;
}

bool PageNavigator::pop(QVariant result)
{
    if (routes_.empty()) {
        return false;
    }
    Route route = std::move(routes_.back());
    routes_.pop_back();
    // The page beneath is made current before dispose() removes the top one, so the stacked widget
    // does not pick a successor itself.
    if (!routes_.empty()) {
        setCurrentWidget(routes_.back().page);
    }
    const QList<QPointer<QWidget>> covered = route.covered;
    dispose(route, std::move(result));
    uncover(covered);
    emit routesChanged();
    return true;
}

void PageNavigator::popUntil(const std::function<bool(const QString&)>& predicate)
{
    while (routes_.size() > 1 && !predicate(routes_.back().name)) {
        pop();
    }
}

QList<QPointer<QWidget>> PageNavigator::coverLayers()
{
    QList<QPointer<QWidget>> covered;
    QWidget* top = window();
    if (!top || top == this) {
        return covered;
    }
    for (QObject* child : top->children()) {
        auto* layer = qobject_cast<QWidget*>(child);
        // Layers that are already hidden are skipped: they belong to an earlier route or were
        // closed, and must not come back with this one. A layer that contains the navigator would
        // hide the new page as well.
        if (layer && !layer->isHidden() && layer->property(layerProperty).toBool() && !layer->isAncestorOf(this)) {
            layer->hide();
            covered.append(layer);
        }
    }
    return covered;
}

void PageNavigator::uncover(const QList<QPointer<QWidget>>& layers)
{
    QWidget* last = nullptr;
    for (const QPointer<QWidget>& layer : layers) {
        // A layer closed while it was covered stays away.
        if (layer && layer->property(layerProperty).toBool()) {
            layer->show();
            last = layer;
        }
    }
    if (last) {
        last->setFocus(Qt::OtherFocusReason);
    }
}

void PageNavigator::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && routes_.size() > 1 && !routes_.back().name.startsWith(QLatin1String("/reader"))) {
        pop();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

QWidget* PageNavigator::topPage() const
{
    return routes_.empty() ? nullptr : routes_.back().page;
}

QString PageNavigator::topRouteName() const
{
    return routes_.empty() ? QString() : routes_.back().name;
}

QStringList PageNavigator::routeNames() const
{
    QStringList names;
    for (const auto& route : routes_) {
        names << route.name;
    }
    return names;
}

void PageNavigator::dispose(Route& route, QVariant result, bool immediate)
{
    // Deleted later: pop() is often called from a slot of the page itself. The page's
    // controllers go only once the page is gone, since its widgets may use them while closing.
    QWidget* page = route.page;
    route.page = nullptr;
    // The page remains a child of this widget after removal, so it has to be deleted explicitly
    // below.
    removeWidget(page);
    page->hide();
    if (route.scope) {
        // The shared pointer makes the move-only scope part of a copyable lambda. The connection
        // has no context object, so it also fires while the navigator itself is being destroyed.
        auto scope = std::make_shared<std::unique_ptr<PageScope>>(std::move(route.scope));
        connect(page, &QObject::destroyed, [scope]() { scope->reset(); });
    }
    if (immediate) {
        delete page;
    } else {
        page->deleteLater();
    }
    if (!route.result.isCompleted()) {
        route.result.complete(std::move(result));
    }
}
