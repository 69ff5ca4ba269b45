#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class WebViewEnvironment;

// Supplies the environment embedded web views need. This platform needs none, so the
// answer is always empty; the service stays registered for the pages that ask.
class WebViewEnvironmentService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WebViewEnvironmentService() override { onClose(); }

    QCoro::Task<std::shared_ptr<WebViewEnvironment>> getEnvironment();
    void onClose() { environment_.reset(); }

private:
    std::shared_ptr<WebViewEnvironment> environment_;
};
