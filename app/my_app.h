#pragma once

#include <QPointer>
#include <QWidget>

class StartupGuard;

// The application page the start-up hands over to. Until the main page and its shell
// land it is an empty room; it completes the guard after the first frame it is shown in.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(StartupGuard& guard, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<StartupGuard> guard_;
};
