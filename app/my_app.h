#pragma once

#include <QPointer>
#include <QWidget>

class AppBackgroundCanvas;
class StartupGuard;

// The application page the start-up hands over to. Until the main page and its shell
// land it is an empty room; it completes the guard after the first frame it is shown in.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(StartupGuard& guard, QWidget* parent = nullptr);

    // Holds the window frame and the pages (`AppBackgroundCanvas::setChild`).
    AppBackgroundCanvas* canvas() const { return canvas_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<StartupGuard> guard_;
    AppBackgroundCanvas* canvas_ = nullptr;
};
