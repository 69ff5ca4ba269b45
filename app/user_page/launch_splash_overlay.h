#pragma once

#include "app/model/background_image_fit.h"
#include "app/user_page/splash_page.h"

#include <QPointer>
#include <QWidget>

class LaunchSplashCoordinator;

// Lays the splash over the whole application until the coordinator lets it go. The
// application underneath is built and laid out all the while, but takes no input and
// no focus; when the splash goes it is removed at once.
class LaunchSplashOverlay : public QWidget {
    Q_OBJECT
public:
    LaunchSplashOverlay(LaunchSplashCoordinator& coordinator, QWidget* child, QString backgroundImagePath,
                        BackgroundImageFit backgroundImageFit, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // The splash while it shows, else nullptr.
    SplashPage* splash() const { return splash_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    QPointer<LaunchSplashCoordinator> coordinator_;
    QPointer<QWidget> child_;
    QPointer<SplashPage> splash_;
};
