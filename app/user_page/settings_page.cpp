/*
 * Lays out the navigation column, the draggable divider and a stage that holds the chosen settings
 * page. A change signal from the settings or main controller leads to rebuild(), which compares
 * the page key and language with what is shown and, if either differs, builds a new page for the
 * stage. The stage owns the pages and runs the slide and fade between them. Nothing is built until
 * attachController() finds the settings controller, and the sync controller must be attached
 * before that, because each page receives it on creation.
 */
#include "app/user_page/settings_page.h"

#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/ui/app_page_background.h"
#include "app/ui/desktop_resize_divider.h"
#include "app/user_page/setting_pages/setting_home_page.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/animation_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/cubic_bezier_curve.h"
#include "platform/preferences_store.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace detail {

// The right half: the current page filling it and, during a switch, the page fading out.
class SettingsPageStage : public QWidget {
public:
    explicit SettingsPageStage(QWidget* parent) : QWidget(parent) {}

    QWidget* current() const { return current_; }
    QWidget* outgoing() const { return outgoing_; }
    bool isSwitching() const { return animation_ && animation_->isAnimating(); }

    // Takes ownership of the page through its parent. Any running switch is ended first, so there
    // is at most one outgoing page and its effects are not mixed with the new ones.
    void show(QWidget* page, bool animated)
    {
        finishSwitch();
        page->setParent(this);
        outgoing_ = current_;
        current_ = page;
        // With nothing to fade from, or no animation wanted, the second finishSwitch() discards
        // the old page at once and the new one goes straight to its final place.
        if (!animated || !outgoing_) {
            finishSwitch();
            place(1.0);
            current_->show();
            return;
        }
        incomingEffect_ = new QGraphicsOpacityEffect(current_);
        current_->setGraphicsEffect(incomingEffect_);
        outgoingEffect_ = new QGraphicsOpacityEffect(outgoing_);
        outgoing_->setGraphicsEffect(outgoingEffect_);
        current_->show();
        current_->raise();
        if (!animation_) {
            animation_ = new AnimationController(std::chrono::milliseconds(SettingsPage::switchMs), nullptr, this);
            QObject::connect(animation_, &AnimationController::valueChanged, this, [this](double t) { place(t); });
        }
        // A controller reused from an earlier switch still holds its last value, so it is rewound.
        // Placing at 0 directly sets the first frame without waiting for a signal.
        animation_->setValue(0.0);
        place(0.0);
        // Another show() may replace this page before the continuation runs. It therefore acts
        // only if the stage still exists and this page is still the current one; otherwise it
        // would cut the newer switch short.
        animation_->animateTo(1.0, std::chrono::milliseconds(SettingsPage::switchMs), Curves::easeOutCubic)
            .then([self = QPointer<SettingsPageStage>(this), page = QPointer<QWidget>(page)]() {
                if (self && page && self->current_ == page) {
                    self->finishSwitch();
                    self->place(1.0);
                }
            });
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // A resize during a switch keeps the animation's progress; at rest the page simply fills
        // the stage.
        place(animation_ && animation_->isAnimating() ? animation_->value() : 1.0);
    }

private:
    void place(double t)
    {
        const QRect full = rect();
        if (current_) {
            // The new page starts slightly to the right and moves in: on a stage 1000 wide the
            // offset is 15 px at t = 0, 3 px at t = 0.8 and 0 at t = 1. The old page stays still
            // and only fades.
            const int offset = static_cast<int>(std::lround((1.0 - t) * SettingsPage::slideFraction * full.width()));
            current_->setGeometry(full.translated(offset, 0));
        }
        if (outgoing_) {
            outgoing_->setGeometry(full);
        }
        if (incomingEffect_) {
            incomingEffect_->setOpacity(t);
        }
        if (outgoingEffect_) {
            outgoingEffect_->setOpacity(1.0 - t);
        }
    }

    // Ends a switch where it stands: the old page goes, the new one stands in place.
    void finishSwitch()
    {
        if (animation_ && animation_->isAnimating()) {
            animation_->stop(false);
        }
        if (outgoing_) {
            outgoing_->hide();
            // Deletion waits for the event loop, so code of the old page that is still on the
            // stack can return first. Its opacity effect goes with it.
            outgoing_->deleteLater();
            outgoing_ = nullptr;
        }
        outgoingEffect_ = nullptr;
        if (current_ && incomingEffect_) {
            // Removing the effect also deletes it, and the settled page is painted directly again.
            current_->setGraphicsEffect(nullptr);
        }
        incomingEffect_ = nullptr;
    }

    QPointer<QWidget> current_;
    QPointer<QWidget> outgoing_;
    QPointer<QGraphicsOpacityEffect> incomingEffect_;
    QPointer<QGraphicsOpacityEffect> outgoingEffect_;
    AnimationController* animation_ = nullptr;
};

} // namespace detail

SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent), navigationWidth_(defaultNavigationWidth), column_(new QWidget), divider_(new DesktopResizeDivider),
      stage_(nullptr)
{
    setObjectName(QStringLiteral("settingsPage"));
    // Without cached preferences the column keeps the default width from the initialiser list.
    if (MainController::hasCachedPrefs()) {
        navigationWidth_ = parseNavigationWidth(MainController::cachedPrefs().getString(navigationWidthKey));
    }
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column_->setObjectName(QStringLiteral("settings-navigation"));
    column_->setFixedWidth(static_cast<int>(std::lround(navigationWidth_)));
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(column_);
    const ColorScheme scheme = DesktopTheme::of(this);
    divider_->setColors(scheme.primary(),
                        DesktopTheme::roleOr(scheme, QStringLiteral("outlineVariant"), QStringLiteral("outline")));
    // The divider's callbacks hold a guarded pointer, so a call that arrives after the page is
    // gone does nothing.
    QPointer<SettingsPage> self(this);
    divider_->setActions(
        [self](double delta) {
            if (self) {
                self->updateNavigationWidth(delta);
            }
        },
        [self]() {
            if (self) {
                self->saveNavigationWidth();
            }
        });
    row->addWidget(divider_);
    stage_ = new detail::SettingsPageStage(inner);
    row->addWidget(stage_, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppPageBackground(inner));
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::attachController()
{
    // Repeated calls are harmless: once the controller is found, the home and the connections are
    // not made a second time. Before that, a call leaves the page empty and can be tried again.
    if (settings_) {
        return;
    }
    settings_ = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!settings_) {
        return;
    }
    home_ = new SettingHomePage(*settings_);
    column_->layout()->addWidget(home_);
    connect(settings_, &SettingsPageController::changed, this, &SettingsPage::rebuild);
    // A language switch arrives as the main controller's change: the open page is built again in it.
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        connect(main, &MainController::changed, this, &SettingsPage::rebuild);
    }
    // The signals report later changes only, so the first page is built here.
    rebuild();
}

void SettingsPage::attachSync(SyncServiceController* sync)
{
    // Only stores the pointer; a page already shown keeps the one it was built with.
    sync_ = sync;
}

double SettingsPage::parseNavigationWidth(const std::optional<QString>& stored)
{
    double width = defaultNavigationWidth;
    if (stored) {
        bool ok = false;
        const double parsed = stored->trimmed().toDouble(&ok);
        if (ok && std::isfinite(parsed)) {
            width = parsed;
        }
    }
    return std::clamp(width, minNavigationWidth, maxNavigationWidth);
}

void SettingsPage::updateNavigationWidth(double delta)
{
    // The width is kept unrounded so that small drag steps add up: 320 plus two steps of 0.4 gives
    // 320.8, shown as 321 px.
    navigationWidth_ = std::clamp(navigationWidth_ + delta, minNavigationWidth, maxNavigationWidth);
    column_->setFixedWidth(static_cast<int>(std::lround(navigationWidth_)));
}

void SettingsPage::saveNavigationWidth()
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        launchDetached(main->putGlobalData(navigationWidthKey, QString::number(std::lround(navigationWidth_))),
                       QStringLiteral("settings navigation width"));
    }
}

QWidget* SettingsPage::currentPage() const
{
    return stage_->current();
}

QWidget* SettingsPage::outgoingPage() const
{
    return stage_->outgoing();
}

bool SettingsPage::isSwitching() const
{
    return stage_->isSwitching();
}

void SettingsPage::rebuild()
{
    if (!settings_) {
        return;
    }
    const QString language = QLocale().name();
    const bool samePage = settings_->currentPage() == shownKey_;
    if (samePage && language == shownLanguage_) {
        return;
    }
    // Must be read before shownKey_ is overwritten: an empty key marks the first page, which
    // appears without animation.
    const bool first = shownKey_.isEmpty();
    shownKey_ = settings_->currentPage();
    shownLanguage_ = language;
    QWidget* page = createSettingsSubPage(shownKey_, settings_, sync_);
    // A language change alone rebuilds the same page and swaps it in at once; only a change of
    // page is animated, unless visual effects are reduced.
    stage_->show(page, !first && !samePage && !settings_->reduceVisualEffects());
}
