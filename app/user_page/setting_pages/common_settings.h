#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class SettingsPageController;

// "General", the page the settings open on: language, dark mode, library display
// options, the rail's buttons, import options, the daily reading target and the PDF comic
// import method. Holds nothing; rebuilds whenever the settings controller notifies.
class CommonSettings : public QWidget {
    Q_OBJECT
public:
    // `settings`: the settings the page shows and changes (none: the page stays empty).
    explicit CommonSettings(SettingsPageController* settings, QWidget* parent = nullptr);

    // The target's buttons: 600 s a step, never under 600 s, no upper limit.
    void increaseTarget();
    void decreaseTarget();

private:
    void rebuild();

    QPointer<SettingsPageController> settings_;
    QWidget* body_;
    QVBoxLayout* rows_;
};
