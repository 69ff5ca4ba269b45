#pragma once

#include "platform/controller_registry.h"
#include "platform/shared_future.h"

#include <QStackedWidget>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// The navigation stack of the main window: the top page is the one shown. A pushed page
// may bring a PageScope; popping the page destroys the page and then its scope, which
// removes its controllers from the registry.
class PageNavigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageNavigator(QWidget* parent = nullptr);
    ~PageNavigator() override;

    // The future completes with the value given to pop() (an invalid QVariant otherwise).
    SharedFuture<QVariant> push(QWidget* page, QString routeName, std::unique_ptr<PageScope> scope = nullptr);
    SharedFuture<QVariant> replace(QWidget* page, QString routeName, std::unique_ptr<PageScope> scope = nullptr);
    bool pop(QVariant result = {});
    // Pops until the predicate accepts the top route's name, or one page is left.
    void popUntil(const std::function<bool(const QString& routeName)>& predicate);

    int depth() const { return static_cast<int>(routes_.size()); }
    QWidget* topPage() const;
    QString topRouteName() const;
    QStringList routeNames() const;

signals:
    void routesChanged();

private:
    struct Route {
        QWidget* page = nullptr;
        QString name;
        std::unique_ptr<PageScope> scope;
        Completer<QVariant> result;
    };
    void dispose(Route& route, QVariant result, bool immediate = false);

    std::vector<Route> routes_;
};
