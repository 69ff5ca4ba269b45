#pragma once

#include <QList>
#include <QWidget>

class DesktopPageCommandBar;
class QMenu;
class QToolButton;

// The library page's header: its title and actions in a desktop command bar keyed
// "desktop-library-command-bar", 76 pixels high across the page.
class LibraryCommandBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 76;

    LibraryCommandBar(QWidget* title, const QList<QWidget*>& actions, QWidget* parent = nullptr);

    DesktopPageCommandBar* bar() const { return bar_; }
    // An action of the bar: a glyph button that opens `menu`, which it then owns.
    static QToolButton* menuButton(const QString& objectName, const QString& glyph, const QString& tooltip, QMenu* menu);
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, barHeight}; }

private:
    DesktopPageCommandBar* bar_;
};
