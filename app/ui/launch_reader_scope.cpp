/*
 * Lets code inside a reader page tell the splash coordinator that the first page is visible. The
 * coordinator is found by walking up the parent chain from a widget; the report then comes either
 * directly or from a frame that watches an image for its first paint. Both routes check that the
 * coordinator is still restoring and defer the call with a zero-delay timer. Destroying the scope
 * calls requireInteraction() instead.
 */
#include "app/ui/launch_reader_scope.h"

#include "app/service/launch_splash_coordinator.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace detail {

// Passes one image through and reports the reader ready after its first paint with a
// size, while the splash still waits.
class LaunchReaderImageFrame : public QWidget {
public:
    LaunchReaderImageFrame(LaunchSplashCoordinator* coordinator, QWidget* image)
        : coordinator_(coordinator), image_(image)
    {
        setObjectName(QStringLiteral("launchReaderImageFrame"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(image);
        image->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A paint that fails one of these tests leaves reported_ false, so a later paint gets
        // another chance; after one success the frame stays quiet.
        if (watched == image_ && event->type() == QEvent::Paint && !reported_ && image_->width() > 0
            && image_->height() > 0 && coordinator_ && coordinator_->isRestoring()) {
            reported_ = true;
            // After this frame: the image is painted before the splash goes.
            QTimer::singleShot(0, this, [coordinator = coordinator_]() {
                // The coordinator may be destroyed before the timer fires.
                if (coordinator) {
                    coordinator->readerReady();
                }
            });
        }
        // Lets the event go on to the image, which still has to paint itself.
        return false;
    }

private:
    QPointer<LaunchSplashCoordinator> coordinator_;
    QPointer<QWidget> image_;
    bool reported_ = false;
};

} // namespace detail

LaunchReaderScope::LaunchReaderScope(LaunchSplashCoordinator& coordinator, QWidget* child, QWidget* parent)
    : QWidget(parent), coordinator_(&coordinator), child_(child)
{
    setObjectName(QStringLiteral("launchReaderScope"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
}

LaunchReaderScope::~LaunchReaderScope()
{
    // Whether the reader has already reported is not checked here; the call is made whenever the
    // coordinator still exists.
    if (coordinator_) {
        coordinator_->requireInteraction();
    }
}

LaunchSplashCoordinator* LaunchReaderScope::coordinatorOf(const QWidget* context)
{
    // Starts at the context itself, and the nearest scope decides: if its coordinator is gone the
    // result is null, and outer scopes are not asked.
    for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
        if (auto* scope = qobject_cast<const LaunchReaderScope*>(widget)) {
            return scope->coordinator_;
        }
    }
    return nullptr;
}

bool LaunchReaderScope::isRestoring(const QWidget* context)
{
    const LaunchSplashCoordinator* coordinator = coordinatorOf(context);
    return coordinator && coordinator->isRestoring();
}

void LaunchReaderScope::reportReady(QWidget* context)
{
    LaunchSplashCoordinator* coordinator = coordinatorOf(context);
    if (!coordinator || !coordinator->isRestoring()) {
        return;
    }
    // Bound to `context`: a reader gone before the frame ends reports nothing.
    QTimer::singleShot(0, context, [target = QPointer<LaunchSplashCoordinator>(coordinator)]() {
        if (target) {
            target->readerReady();
        }
    });
}

QWidget* LaunchReaderScope::trackImageFrame(QWidget* context, QWidget* image)
{
    LaunchSplashCoordinator* coordinator = coordinatorOf(context);
    if (!coordinator || !coordinator->isRestoring()) {
        return image;
    }
    // The frame takes the image as its child and has no parent yet, so the caller must place the
    // returned widget, not the image, in its layout.
    return new detail::LaunchReaderImageFrame(coordinator, image);
}
