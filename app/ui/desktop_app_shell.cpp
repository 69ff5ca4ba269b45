/*
 * Lays out the navigation rail, the divider and the page area, and runs the change from one page
 * to the next. setInputs compares the new state with the old, passes it to the rail and calls
 * showPage when the page or the destination differs. During a transition each value of the
 * animation goes to placePages, until finishTransition hides the old page. A drag does not resize
 * anything here: it reports a width to the owner, and the layout follows with the next setInputs.
 */
#include "app/ui/desktop_app_shell.h"

#include "app/ui/app_page_background.h"
#include "app/ui/desktop_navigation.h"
#include "app/ui/desktop_resize_divider.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
using Curves::easeOutCubic;
using Curves::easeInCubic;
// The pages slide by this share of the page width.
constexpr double slideShare = 0.012;

// The effect is made on first use and then reused for each animation step. The page owns it, and
// installing it deletes an effect of another kind that the page had.
void setPageOpacity(QWidget* page, double opacity)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void clearPageOpacity(QWidget* page)
{
    if (page && qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect())) {
        // Setting null deletes the effect, so a page at rest is painted directly instead of
        // through an offscreen picture.
        page->setGraphicsEffect(nullptr);
    }
}
} // namespace

DesktopAppShell::DesktopAppShell(QWidget* parent)
    : QWidget(parent),
      navigation_(new detail::DesktopNavigation(this)),
      divider_(new DesktopResizeDivider(this)),
      pageArea_(new QWidget(this)),
      transition_(std::make_unique<AnimationController>(std::chrono::milliseconds(pageTransitionMs)))
{
    divider_->setActions([this](double dx) { dragBy(dx); },
                         [this] {
                             if (inputs_.onNavigationWidthChangeEnd) {
                                 inputs_.onNavigationWidthChangeEnd();
                             }
                         });
    // The watch reports changes only; the state at the start is read in setInputs.
    AppPageBackground::watch(this, [this](bool active) {
        backgroundActive_ = active;
        navigation_->setInputs(inputs_, backgroundActive_);
        update();
    });
    connect(transition_.get(), &AnimationController::valueChanged, this, [this](double value) {
        if (outgoing_ && value >= 1.0) {
            finishTransition();
        } else {
            placePages();
        }
    });
}

DesktopAppShell::~DesktopAppShell() = default;

double DesktopAppShell::clampNavigationWidth(double width)
{
    return std::clamp(width, minNavigationWidth, maxNavigationWidth);
}

void DesktopAppShell::setInputs(DesktopAppShellInputs inputs)
{
    // Both comparisons need the old state, so they come before the move into inputs_. The first
    // call never counts as a change of destination, so the first page appears without a
    // transition.
    const bool indexChanged = hasShownIndex_ && inputs.selectedIndex != inputs_.selectedIndex;
    const bool pageChanged = inputs.child != current_;
    inputs_ = std::move(inputs);
    hasShownIndex_ = true;

    backgroundActive_ = AppPageBackground::isActive(this);
    navigation_->setInputs(inputs_, backgroundActive_);
    divider_->setColors(inputs_.scheme.primary(), inputs_.scheme.role(QStringLiteral("outlineVariant")));
    if (pageChanged || indexChanged) {
        // Pages are told apart by the destination: a new page for the same destination
        // (another library source) swaps without the transition.
        showPage(inputs_.child, indexChanged);
    }
    layoutChildren();
    update();
}

void DesktopAppShell::showPage(QWidget* page, bool animate)
{
    // Settles a running transition first. If C is chosen while A still fades into B, A is hidden,
    // B returns to full opacity and then becomes the page that fades out for C.
    finishTransition();
    QWidget* previous = current_;
    current_ = page;
    if (page) {
        page->setParent(pageArea_);
        // setParent hides a widget, so it must be shown again, and raising it puts it above the
        // page that leaves.
        page->show();
        page->raise();
    }
    if (animate && previous && previous != page) {
        outgoing_ = previous;
        // The last run left the value at 1, so it goes back to 0 before the animation starts.
        transition_->setValue(0.0);
        transition_->animateTo(1.0);
    } else if (previous && previous != page) {
        previous->hide();
    }
    placePages();
}

void DesktopAppShell::finishTransition()
{
    QPointer<QWidget> outgoing = outgoing_;
    // Cleared before the animation is stopped, so a value signal raised meanwhile goes to
    // placePages and does not enter this method again.
    outgoing_ = nullptr;
    if (transition_->isAnimating()) {
        transition_->stop(false);
    }
    if (outgoing && outgoing != current_) {
        outgoing->hide();
        clearPageOpacity(outgoing);
    }
    clearPageOpacity(current_);
    placePages();
}

void DesktopAppShell::placePages()
{
    const QRect area(QPoint(0, 0), pageArea_->size());
    const double slide = area.width() * slideShare;
    if (!outgoing_) {
        if (current_) {
            current_->setGeometry(area);
        }
        return;
    }
    const double p = transition_->value();
    const double in = easeOutCubic(p);
    // Both pages shift to the right of their resting place. In an area 1000 pixels wide the slide
    // is 12: the new page starts 12 pixels to the right, unseen, and moves to 0, while the old one
    // leaves 0 and fades out towards 12.
    const double out = easeInCubic(1.0 - p);
    if (current_) {
        current_->setGeometry(area.translated(int(std::lround(slide * (1.0 - in))), 0));
        setPageOpacity(current_, in);
    }
    outgoing_->setGeometry(area.translated(int(std::lround(slide * (1.0 - out))), 0));
    setPageOpacity(outgoing_, out);
}

void DesktopAppShell::layoutChildren()
{
    // At a width of 1000 and a rail of 224, the divider takes 224 to 232 and the pages get the
    // remaining 768. In a window too small for that, the page size stops at 0 instead of going
    // negative.
    const int rail = int(std::lround(inputs_.navigationWidth));
    navigation_->setGeometry(0, 0, rail, height());
    divider_->setGeometry(rail, 0, dividerWidth, height());
    pageArea_->setGeometry(rail + dividerWidth, 0, std::max(0, width() - rail - dividerWidth),
                           std::max(0, height() - pageBottomInset_));
    placePages();
}

void DesktopAppShell::setPageBottomInset(int inset)
{
    inset = std::max(0, inset);
    if (inset == pageBottomInset_) {
        return;
    }
    pageBottomInset_ = inset;
    layoutChildren();
    update();
}

void DesktopAppShell::dragBy(double dx)
{
    // The width follows the pointer's movement from the width the owner holds now, so
    // moving back after passing a bound changes it at once.
    const double width = clampNavigationWidth(inputs_.navigationWidth + dx);
    if (inputs_.onNavigationWidthChanged) {
        inputs_.onNavigationWidthChanged(width);
    }
}

void DesktopAppShell::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

void DesktopAppShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The room kept below the pages shows the pages' surface too.
    const QRect pages = pageArea_->geometry();
    // While a picture is shown, surfaceColor returns the surface with alpha 0, so this fill leaves
    // the picture visible.
    painter.fillRect(pages.adjusted(0, 0, 0, pageBottomInset_), AppPageBackground::surfaceColor(this, inputs_.scheme.surface()));
}
