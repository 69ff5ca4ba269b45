// The text reading page's in-book search: the search sheet, the submenu that steps from
// hit to hit, and leaving the search.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_widget/read_widget/reader_search_page.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/reader_search_menu.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QTimer>

// Opens the in-book search, steps through its hits and ends it again. The search sheet reports
// back through callbacks: a new query drops the old hits, results are stored in the
// ReadPageController, and a chosen hit is selected, highlighted and handed to the submenu. The
// submenu walks that same stored list, so query, hits and selection can outlive the sheet. The
// highlight is held apart, in the NativeReadPageController, so leaving a search has to clear both
// places.
void NativeReadPage::showSearch(const QString& query)
{
    NativeReaderSession* session = controller_->session();
    if (!session) {
        return;
    }
    QPointer<NativeReadPage> self(this);
    QPointer<NativeReaderSession> searched(session);
    sheet(
        S::texts().searchInBook(),
        [self, searched, query]() -> QWidget* {
            ReaderSearchPage::Config config;
            config.session = searched;
            // The builder has to return a widget even when the page is gone, so it falls back to a
            // search page without callbacks.
            if (!self) {
                return new ReaderSearchPage(std::move(config));
            }
            ReadPageController& controls = *self->controls_;
            // An empty query means "carry on": the sheet takes over the stored query and, below,
            // the stored hits. A given query starts afresh, so old hits are not passed along with
            // it.
            config.query = query.isEmpty() ? controls.searchQuery : query;
            if (query.isEmpty() && !controls.searchResults.isEmpty()) {
                QVariantList items;
                for (const QVariantMap& result : controls.searchResults) {
                    items.append(result);
                }
                // The earlier hits go in as one group with an empty label, since the stored list
                // is flat and keeps no grouping.
                config.earlierResults = {QVariantMap{{QStringLiteral("label"), QString()}, {QStringLiteral("subitems"), items}}};
            }
            config.jump = [self](QString location) -> QCoro::Task<> {
                if (!self) {
                    return []() -> QCoro::Task<> { co_return; }();
                }
                return actionRun(self, awaitShared(self->controller_->goTo(location)));
            };
            config.onQuery = [self](const QString& query) {
                if (!self) {
                    return;
                }
                // Quietly: the results that follow notify.
                self->controller_->setSearchHighlight(std::nullopt);
                ReadPageController& c = *self->controls_;
                c.searchQuery = query;
                // The fields are written directly rather than through setSearchResults, so old
                // hits cannot be stepped through while the new search runs.
                c.searchResults.clear();
                c.searching = false;
            };
            config.onResults = [self](const QList<QVariantMap>& results) {
                if (self) {
                    // Stores the hits under the query that onQuery saved, so onQuery has to have
                    // run first for the two to match.
                    self->controls_->setSearchResults(self->controls_->searchQuery, results);
                }
            };
            config.onChosen = [self](int index, QString location) -> QCoro::Task<> {
                if (self) {
                    // Select and highlight before the submenu opens, so that it comes up with its
                    // hit already set. Moving to the hit is not done here; that is the jump
                    // callback's part.
                    self->controls_->selectSearchResult(index);
                    self->controller_->setSearchHighlight(location);
                    self->controls_->openSearchMenu();
                }
                return []() -> QCoro::Task<> { co_return; }();
            };
            auto* page = new ReaderSearchPage(std::move(config));
            if (!query.isEmpty()) {
                // Submitting waits for the event loop, so it runs after this builder has returned
                // the page. With the page as context, the call is dropped if the page is destroyed
                // first.
                QTimer::singleShot(0, page, &ReaderSearchPage::submit);
            }
            return page;
        },
        [self, searched] {
            if (searched) {
                searched->cancelSearch();
            }
            // Results found stay for the submenu's steps; a search that found nothing is forgotten.
            if (self && !self->controls_->searching) {
                self->controls_->clearSearchState();
            }
        });
}

QCoro::Task<> NativeReadPage::navigateSearchResult(int step)
{
    return navigateRun(QPointer<NativeReadPage>(this), step);
}

// Takes a guarded pointer because the page can be destroyed while the jump is awaited. With no
// hits it does nothing, which also keeps the modulo below from dividing by zero.
QCoro::Task<> NativeReadPage::navigateRun(QPointer<NativeReadPage> self, int step)
{
    if (!self) {
        co_return;
    }
    ReadPageController& controls = *self->controls_;
    const int count = static_cast<int>(controls.searchResults.size());
    if (count == 0) {
        co_return;
    }
    // Without a selection "next" starts at the first hit and "previous" at the last.
    const int from = controls.selectedSearchResult >= 0 ? controls.selectedSearchResult : (step > 0 ? -1 : 0);
    // Wraps at both ends; the extra "+ count" is needed because % keeps a negative sign in C++.
    // With 5 hits and none selected, previous gives (0 - 1) % 5 = -1, then 4, the last hit; next
    // from hit 4 gives 5 % 5 = 0.
    const int index = ((from + step) % count + count) % count;
    const QString location = controls.searchResults.at(index).value(QStringLiteral("cfi")).toString();
    controls.selectSearchResult(index);
    // The local shared pointer keeps the controller alive until goTo finishes, even if the page is
    // gone by then.
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    controller->setSearchHighlight(location);
    co_await controller->goTo(location);
}

void NativeReadPage::exitSearch()
{
    // A highlight alone is enough to count as a search to leave; with neither sign present,
    // nothing is cancelled or cleared.
    if (!controls_->searching && !controller_->searchHighlight()) {
        return;
    }
    if (NativeReaderSession* session = controller_->session()) {
        session->cancelSearch();
    }
    controller_->setSearchHighlight(std::nullopt);
    controls_->clearSearchState();
}

void NativeReadPage::buildSheetMenus()
{
    searchMenu_ = new ReaderSearchMenu(
        [this] { showSearch(); }, [this] { action(navigateSearchResult(-1)); },
        [this] { action(navigateSearchResult(1)); }, [this] { exitSearch(); },
        this);
}

void NativeReadPage::refreshSheetMenus()
{
    if (!searchMenu_) {
        return;
    }
    searchMenu_->setGeometry(rect());
    const bool shown = controls_->showSearchMenu;
    // A hit near the foot of the page would lie under the panel: the panel goes up. The
    // page is the one the view shows now; it calls again whenever it shows another.
    bool hitBelow = false;
    // The page is fetched only while the menu is to be shown; otherwise hitBelow stays false and
    // the panel returns to its lower place.
    if (const auto page = shown && view_ ? view_->displayPage() : nullptr) {
        // The panel's place is in this widget's coordinates, the hits' in the view's, so the
        // view's position is subtracted. The 12 units above and below are a margin: with the view
        // at y 40, a panel top at 600 is tested from 600 - 12 - 40 = 548.
        const QRectF panel = QRectF(PcReaderSubmenuOverlay::panelPlace(size(), false).adjusted(0, -12, 0, 12))
                                 .translated(-QPointF(view_->pos()));
        for (const SourceRange& range : controller_->searchHitRanges()) {
            for (const auto& fragment : page->fragments) {
                for (const QRectF& r : fragment->selection(range)) {
                    hitBelow = hitBelow || panel.intersects(r);
                }
            }
        }
    }
    searchMenu_->setAtTop(hitBelow);
    // The place is settled above this return, so a menu that stays open can still move between top
    // and bottom. Raising and animating happen only when visibility changes.
    if (shown == searchMenu_->menuVisible()) {
        return;
    }
    if (shown) {
        searchMenu_->raise();
    }
    searchMenu_->setMenuVisible(shown, reduceMotion());
}
