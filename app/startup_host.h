#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QStackedLayout;
class StartupGuard;

// The root page of a start: the splash while the preparation runs, then the
// application, or the failure page as soon as the guard records a failure (also after
// the application was shown). Removing the host disposes the guard.
class StartupHost : public QWidget {
    Q_OBJECT
public:
    using Prepare = std::function<QCoro::Task<>()>;
    using AppFactory = std::function<QWidget*(QWidget* parent)>;

    StartupHost(StartupGuard& guard, Prepare prepare, AppFactory app, QWidget* parent = nullptr);
    ~StartupHost() override;

    bool isReady() const { return ready_; }
    QWidget* currentPage() const;

private:
    static QCoro::Task<> initialize(QPointer<StartupHost> self, Prepare prepare);
    void rebuild();

    QPointer<StartupGuard> guard_;
    AppFactory appFactory_;
    QStackedLayout* stack_;
    QWidget* splash_ = nullptr;
    QWidget* app_ = nullptr;
    QWidget* failurePage_ = nullptr;
    bool ready_ = false;
};
