#pragma once

#include "app/model/color_scheme.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class AnimationController;
class DesktopResizeDivider;

namespace detail {
class DesktopNavigation;
}

struct DesktopShellDestination {
    QString label;
    QIcon icon;
    QIcon selectedIcon;
};

struct DesktopLibrarySource {
    QString key;
    QString label;
    QIcon icon;
    // A picture shown instead of the icon; empty for none.
    QString assetImagePath;
};

// Everything the shell shows. The main page owns this state and hands a new copy over
// whenever any of it changes; the shell keeps nothing of its own but hover, focus and
// drag flags.
struct DesktopAppShellInputs {
    QPointer<QWidget> child;            // the page of the selected destination
    QPointer<QWidget> navigationFooter; // below the list, above the pinned last destination
    std::vector<DesktopShellDestination> destinations;
    std::vector<DesktopLibrarySource> librarySources;
    int selectedIndex = -1;
    QString selectedLibrarySourceKey;
    double navigationWidth = 224.0;
    ColorScheme scheme;

    std::function<void(int)> onDestinationSelected;
    std::function<void(const QString&)> onLibrarySourceSelected;
    std::function<void(double)> onNavigationWidthChanged;
    std::function<void()> onNavigationWidthChangeEnd;
};

// The main page's layout: the navigation rail, a divider that resizes it, and the page
// of the selected destination, which slides and fades in when the destination changes.
class DesktopAppShell : public QWidget {
    Q_OBJECT
public:
    static constexpr double minNavigationWidth = 190.0;
    static constexpr double maxNavigationWidth = 360.0;
    static constexpr int dividerWidth = 8;
    static constexpr int pageTransitionMs = 240;

    explicit DesktopAppShell(QWidget* parent = nullptr);
    ~DesktopAppShell() override;

    void setInputs(DesktopAppShellInputs inputs);
    const DesktopAppShellInputs& inputs() const { return inputs_; }

    static double clampNavigationWidth(double width);

    // Room kept free below the pages, for a bar the owner lays over the shell there.
    void setPageBottomInset(int inset);
    int pageBottomInset() const { return pageBottomInset_; }

    // For tests: the page being faded out, if a transition runs.
    QWidget* outgoingPage() const { return outgoing_; }
    detail::DesktopNavigation* navigation() const { return navigation_; }
    DesktopResizeDivider* divider() const { return divider_; }
    QWidget* pageArea() const { return pageArea_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutChildren();
    void placePages();
    void showPage(QWidget* page, bool animate);
    void finishTransition();
    void dragBy(double dx);

    DesktopAppShellInputs inputs_;
    detail::DesktopNavigation* navigation_;
    DesktopResizeDivider* divider_;
    QWidget* pageArea_;
    QPointer<QWidget> current_;
    QPointer<QWidget> outgoing_;
    std::unique_ptr<AnimationController> transition_;
    bool hasShownIndex_ = false;
    // An app background picture shows behind the shell: its surfaces turn see-through.
    bool backgroundActive_ = false;
    int pageBottomInset_ = 0;
};
