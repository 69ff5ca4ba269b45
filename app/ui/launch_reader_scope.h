#pragma once

#include <QPointer>
#include <QWidget>

class LaunchSplashCoordinator;

// Wraps a reader page opened while the launch splash waits for the reopened book, so
// that the reader can report its first page. Removing the scope before the reader
// reported lets the splash go (the reader was closed early).
class LaunchReaderScope : public QWidget {
    Q_OBJECT
public:
    LaunchReaderScope(LaunchSplashCoordinator& coordinator, QWidget* child, QWidget* parent = nullptr);
    ~LaunchReaderScope() override;

    LaunchSplashCoordinator* coordinator() const { return coordinator_; }
    QWidget* child() const { return child_; }

    // The coordinator of the nearest scope around `context`; nullptr without one.
    static LaunchSplashCoordinator* coordinatorOf(const QWidget* context);
    // Whether the splash shows and waits for the book (false outside a scope).
    static bool isRestoring(const QWidget* context);
    // The reader's first page is up: once it has been drawn, and only while `context`
    // still exists, the splash may go.
    static void reportReady(QWidget* context);
    // While the splash waits: `image` wrapped so that its first paint with a size
    // reports the reader ready; otherwise `image` itself.
    static QWidget* trackImageFrame(QWidget* context, QWidget* image);

private:
    QPointer<LaunchSplashCoordinator> coordinator_;
    QPointer<QWidget> child_;
};
