#pragma once

#include <QList>
#include <QWidget>

class DesktopPageCommandBar;

// The library page's header: its title and actions in a desktop command bar keyed
// "desktop-library-command-bar", 76 pixels high across the page.
class LibraryCommandBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 76;

    LibraryCommandBar(QWidget* title, const QList<QWidget*>& actions, QWidget* parent = nullptr);

    DesktopPageCommandBar* bar() const { return bar_; }
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, barHeight}; }

private:
    DesktopPageCommandBar* bar_;
};
