#pragma once

#include "platform/controller_registry.h"
#include "platform/shared_future.h"

#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// The navigation stack of the main window: the top page is the one shown. A pushed page
// may bring a PageScope; popping the page destroys the page and then its scope, which
// removes its controllers from the registry.
//
// Sheets and dialogs drawn over the window belong to the page under them: they carry the
// property `layerProperty`, and a page pushed while they are shown hides them until it is
// popped again, so the new page is never opened beneath the sheet that asked for it.
class PageNavigator : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr const char* layerProperty = "pageLayer";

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

protected:
    // Escape that the top page leaves unused goes back, as its back button does; the
    // readers ("/reader...") keep it for their menus and full screen.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Route {
        QWidget* page = nullptr;
        QString name;
        std::unique_ptr<PageScope> scope;
        Completer<QVariant> result;
        // The layers this page covered when it was pushed.
        QList<QPointer<QWidget>> covered;
    };
    QList<QPointer<QWidget>> coverLayers();
    static void uncover(const QList<QPointer<QWidget>>& layers);
    void dispose(Route& route, QVariant result, bool immediate = false);

    std::vector<Route> routes_;
};
