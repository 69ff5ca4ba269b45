/*
 * Hosts the contents and bookmark tabs and swaps the contents widget when the display mode or
 * thumbnail width changes. The panel does not know what the contents are: a builder passed in by
 * the caller makes a new widget for each combination of mode and width. A click on a mode button
 * runs changeMode, which stores the choice first and then rebuilds. A settings change rebuilds
 * only when the width differs from the one last used.
 */
#include "app/ui/reader/image_toc_panel.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/ui/library/library_cover_grid.h"
#include "platform/background_task.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Read afresh on each call, so comparing it with thumbnailWidth_ reveals a changed setting.
// Without loaded preferences or a stored value, the text "130" is used.
double thumbnailWidth()
{
    const std::optional<QString> text =
        MainController::hasCachedPrefs() ? MainController::cachedPrefs().getString(QStringLiteral("coverWidth")) : std::nullopt;
    return LibraryCoverGrid::coverWidthFromSetting(text.value_or(QStringLiteral("130")));
}

} // namespace

ImageTocPanel::ImageTocPanel(ContentsBuilder contents, QWidget* bookmarks, QWidget* parent)
    : QWidget(parent)
    , builder_(std::move(contents))
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Without a registered main controller the panel opens in structure mode.
    showAllPages_ = main && main->imageTocShowAllPages();
    const S& texts = S::texts();

    auto* contentsTab = new QWidget;
    contentsLayout_ = new QVBoxLayout(contentsTab);
    contentsLayout_->setContentsMargins(0, 0, 0, 0);
    contentsLayout_->setSpacing(0);
    auto* segments = new QHBoxLayout;
    segments->setContentsMargins(10, 8, 10, 4);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    structure_ = new QPushButton(texts.imageTocStructure(), contentsTab);
    allPages_ = new QPushButton(texts.imageTocAllPages(), contentsTab);
    for (QPushButton* choice : {structure_, allPages_}) {
        choice->setCheckable(true);
        choice->setMinimumHeight(36);
        choice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(choice);
        segments->addWidget(choice);
    }
    group->setExclusive(true);
    (showAllPages_ ? allPages_ : structure_)->setChecked(true);
    // Connected to clicked, not toggled: changeMode checks the buttons itself, and that must not
    // start another mode change.
    connect(structure_, &QPushButton::clicked, this, [this] {
        launchDetached(changeMode(QPointer<ImageTocPanel>(this), false), QStringLiteral("contents mode"));
    });
    connect(allPages_, &QPushButton::clicked, this, [this] {
        launchDetached(changeMode(QPointer<ImageTocPanel>(this), true), QStringLiteral("contents mode"));
    });
    contentsLayout_->addLayout(segments);

    tabs_ = new QTabWidget(this);
    tabs_->addTab(contentsTab, texts.toc());
    // A missing bookmark widget is replaced by an empty one, so the tab is there in either case.
    tabs_->addTab(bookmarks ? bookmarks : new QWidget, texts.bookmark());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    // Must follow the creation of contentsLayout_ and the adding of the buttons, so that the
    // contents land below them.
    rebuildContents();
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        // A cover width changed in the settings reaches an open panel.
        connect(settings, &SettingsPageController::changed, this, [this] {
            // The signal may concern another setting. Rebuilding regardless would throw away the
            // contents widget and its state, such as scroll position and opened folders.
            if (thumbnailWidth() != thumbnailWidth_) {
                rebuildContents();
            }
        });
    }
}

void ImageTocPanel::rebuildContents()
{
    if (contents_) {
        contentsLayout_->removeWidget(contents_);
        // Deletion waits for the event loop, so a rebuild started from within one of the old
        // widget's own handlers does not destroy it mid-call.
        contents_->deleteLater();
        contents_ = nullptr;
    }
    thumbnailWidth_ = thumbnailWidth();
    // An empty builder cannot be called, and one may also return null; the tab then holds just the
    // mode buttons.
    contents_ = builder_ ? builder_(showAllPages_, thumbnailWidth_) : nullptr;
    if (contents_) {
        contentsLayout_->addWidget(contents_, 1);
    }
}

// Static with a guarded pointer, because the panel can close while the store is awaited. A null
// panel at the start still stores the mode.
QCoro::Task<> ImageTocPanel::changeMode(QPointer<ImageTocPanel> panel, bool showAllPages)
{
    // Clicking the button that is already checked ends here, keeping the present contents widget.
    if (panel && panel->showAllPages_ == showAllPages) {
        co_return;
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putGlobalData(QStringLiteral("imageTocShowAllPages"), showAllPages ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (!panel) {
        co_return; // the sheet closed: the choice is stored for the next panel
    }
    // Set only after the store has finished, and before rebuildContents, which passes it to the
    // builder. Checking the button matters for callers that did not come from a click.
    panel->showAllPages_ = showAllPages;
    (showAllPages ? panel->allPages_ : panel->structure_)->setChecked(true);
    panel->rebuildContents();
}
