#pragma once

#include "app/user_widget/morphing_menu_button.h"
#include "platform/animation_clock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

// Opens the panel of the menu button named `button` under `root` (once a shrinking one
// has gone) and waits until it has grown; then the row named `row`, or nullptr.
inline QWidget* openMenuRow(QWidget& root, const QString& button, const QString& row)
{
    // A hand-driven clock is moved on; the toolkit's runs by itself.
    auto* manual = dynamic_cast<ManualAnimationClock*>(AnimationClock::defaultClock());
    const auto wait = [manual]() {
        if (manual) {
            manual->advance(50);
        }
        QTest::qWait(10);
    };
    QElapsedTimer hang;
    hang.start();
    QPointer<MorphingMenuButton> host = root.findChild<MorphingMenuButton*>(button);
    while (host && host->panel() && host->panel()->isClosing() && hang.elapsed() < 60000) {
        wait();
    }
    // A page may make its bar again once the menu has gone: the button is looked up anew.
    wait();
    host = root.findChild<MorphingMenuButton*>(button);
    if (!host) {
        return nullptr;
    }
    if (!host->panel()) {
        host->openMenu();
    }
    while (host && host->panel() && host->panel()->box().width() < MorphingMenuPlacement::width
           && hang.elapsed() < 60000) {
        wait();
    }
    return host && host->panel() ? host->panel()->findChild<QWidget*>(row) : nullptr;
}

// A tap on a menu row, as a person makes it.
inline void tapMenuRow(QWidget* row)
{
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
}
