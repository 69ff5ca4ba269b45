/*
 * Puts a series' sort choice behind a menu button whose glyph shows the state: nothing until
 * loaded, ⇅ while following the library, an arrow otherwise. runLoad() reads the sort from the
 * options or from the series' controller, and an empty method means the library's sort applies. A
 * tapped row goes through one of the choose methods, which runs the store and the panel's closing
 * side by side. The coroutines that outlast a tap are static and hold a QPointer, so they look
 * again whether the button still exists after waiting.
 */
#include "app/user_widget/series_sort_menu_widget.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/series_page_controller.h"
#include "app/service/shown_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

namespace {

QCoro::Task<std::pair<QString, QString>> librarySort()
{
    // Without a main controller the answer is the same pair that getData() is given as defaults:
    // by time, ascending.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return std::pair<QString, QString>{QStringLiteral("time"), QStringLiteral("true")};
    }
    // The controller may go away during the first read; the direction then stays "true" and the
    // method already read is kept.
    QPointer<MainController> alive(main);
    const QString method = co_await main->getData(QStringLiteral("sortMethod"), QStringLiteral("time"));
    QString ascending = QStringLiteral("true");
    if (alive) {
        ascending = co_await alive->getData(QStringLiteral("sortAscending"), QStringLiteral("true"));
    }
    co_return std::pair<QString, QString>{method, ascending};
}

// Runs beside the panel's closing; its failure shows, the panel closes anyway.
QCoro::Task<> awaitBoth(QCoro::Task<> first, QCoro::Task<> second)
{
    // The failure is kept for later because co_await is not allowed inside a catch block, and
    // because the second task has to be awaited even when the first one throws.
    std::exception_ptr failure;
    try {
        co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await std::move(second);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

SeriesSortMenuWidget::SeriesSortMenuWidget(Options options, QWidget* parent)
    : MorphingMenuButton(parent), options_(std::move(options))
{
    const S& s = S::texts();
    items_ = {
        {QStringLiteral("time"), s.sortByTime(), QStringLiteral("🕒")},
        {QStringLiteral("sort"), s.sortByName(), QStringLiteral("🔤")},
        {QStringLiteral("author"), s.sortByAuthor(), QStringLiteral("👤")},
        {QStringLiteral("readTime"), s.sortByLastRead(), QStringLiteral("↻")},
    };
    setToolTip(s.sortOrder());
    setAccessibleName(s.sortOrder());
    // Shows the button disabled and without a glyph first. The load comes last because a QCoro
    // task starts running at the call and may finish before the constructor returns.
    showState();
    launchShown(loadSortState(), QStringLiteral("series sort"));
}

// The registry is asked by type alone, so the id is compared too: a controller registered for
// another series must not receive this one's sort. Throws StateError if none fits; in the
// coroutines that ends their task with the error.
SeriesPageController* SeriesSortMenuWidget::controller() const
{
    auto* found = ControllerRegistry::instance().tryFind<SeriesPageController>();
    if (!found || found->seriesId != options_.seriesId) {
        throw StateError(QStringLiteral("Controller not registered: series %1").arg(options_.seriesId));
    }
    return found;
}

void SeriesSortMenuWidget::showState()
{
    setEnabled(loaded_);
    setGlyph(!loaded_ ? QString() : followLibrary_ ? QStringLiteral("⇅") : ascending_ ? QStringLiteral("↑") : QStringLiteral("↓"));
    refreshPanel();
}

QCoro::Task<> SeriesSortMenuWidget::loadSortState()
{
    return runLoad(QPointer<SeriesSortMenuWidget>(this));
}

// Static with a QPointer parameter, which lives in the coroutine's frame; `this` could dangle once
// librarySort() has suspended.
QCoro::Task<> SeriesSortMenuWidget::runLoad(QPointer<SeriesSortMenuWidget> self)
{
    if (!self) {
        co_return;
    }
    QString method;
    QString direction;
    if (!self->options_.method) {
        const SeriesPageController* series = self->controller();
        method = series->sortMethod();
        direction = series->sortAscending();
    } else {
        method = *self->options_.method;
        // Only the text "true" counts as ascending further down, so a method given without a
        // direction loads as descending.
        direction = self->options_.ascending.value_or(QString());
    }
    // An empty method is the mark for following. With method "" and a library sort of "author" and
    // "false", the button ends with followLibrary_ true, method_ "author" and ascending_ false.
    const bool follow = method.isEmpty();
    if (follow) {
        const std::pair<QString, QString> library = co_await librarySort();
        method = library.first;
        direction = library.second;
    }
    if (!self) {
        co_return;
    }
    self->followLibrary_ = follow;
    self->method_ = method;
    self->ascending_ = direction == QLatin1String("true");
    self->loaded_ = true;
    self->showState();
}

QList<MorphingMenuRow> SeriesSortMenuWidget::rows()
{
    const S& s = S::texts();
    // The tap handlers may run after the button is gone, so they hold this guarded pointer instead
    // of `this`.
    QPointer<SeriesSortMenuWidget> self(this);
    auto row = [](QString key, QString icon, QString label, bool selected, std::function<void()> tap) {
        MorphingMenuRow r;
        r.key = std::move(key);
        r.icon = std::move(icon);
        r.label = std::move(label);
        r.selected = selected;
        r.onTap = std::move(tap);
        return r;
    };
    MorphingMenuRow divider;
    divider.divider = true;
    // While following the library no method and no direction is marked.
    const bool own = !followLibrary_;
    // Four methods, two directions and the follow row make seven rows, the items_.size() + 3 that
    // contentHeight() counts; a row added here has to be counted there and in neededHeight().
    QList<MorphingMenuRow> list;
    list.append(row(QStringLiteral("followLibrary"), QStringLiteral("📖"), s.followLibrary(), followLibrary_, [self]() {
        if (self) {
            launchShown(self->chooseFollowLibrary(), QStringLiteral("series sort"));
        }
    }));
    list.append(divider);
    for (const SortMenuItem& item : items_) {
        const QString value = item.value;
        list.append(row(QStringLiteral("sort-") + value, item.icon, item.label, own && value == method_, [self, value]() {
            if (self) {
                launchShown(self->chooseMethod(value), QStringLiteral("series sort"));
            }
        }));
    }
    list.append(divider);
    for (const bool up : {true, false}) {
        list.append(row(up ? QStringLiteral("ascending") : QStringLiteral("descending"), up ? QStringLiteral("↑") : QStringLiteral("↓"),
                        up ? s.ascending() : s.descending(), own && ascending_ == up, [self, up]() {
                            if (self) {
                                launchShown(self->chooseAscending(up), QStringLiteral("series sort"));
                            }
                        }));
    }
    return list;
}

QCoro::Task<> SeriesSortMenuWidget::choose(QCoro::Task<> store)
{
    // Neither waits for the other: the panel shrinks while the choice is stored.
    return awaitBoth(std::move(store), closePanel(QPointer<SeriesSortMenuWidget>(this)));
}

// The fields change before saveSortState() is called, since that starts at once and reads them.
// The direction is kept: leaving a library sort of "time" ascending for "author" stores "author"
// and "true".
QCoro::Task<> SeriesSortMenuWidget::chooseMethod(QString method)
{
    method_ = std::move(method);
    followLibrary_ = false;
    showState();
    return choose(saveSortState(QPointer<SeriesSortMenuWidget>(this)));
}

QCoro::Task<> SeriesSortMenuWidget::chooseAscending(bool ascending)
{
    ascending_ = ascending;
    followLibrary_ = false;
    showState();
    return choose(saveSortState(QPointer<SeriesSortMenuWidget>(this)));
}

// Unlike the other choices this leaves the fields alone for now; resetToFollowLibrary() sets them
// once the reset is stored and the library's sort is read.
QCoro::Task<> SeriesSortMenuWidget::chooseFollowLibrary()
{
    return choose(resetToFollowLibrary(QPointer<SeriesSortMenuWidget>(this)));
}

QCoro::Task<> SeriesSortMenuWidget::closePanel(QPointer<SeriesSortMenuWidget> self)
{
    if (self && self->panel()) {
        co_await self->panel()->handleClose();
    }
}

QCoro::Task<> SeriesSortMenuWidget::saveSortState(QPointer<SeriesSortMenuWidget> self)
{
    if (!self) {
        co_return;
    }
    // All that is needed after the wait is copied first, so onChanged still runs when the button
    // is gone by then. A store that throws skips it.
    const QString method = self->method_;
    const QString ascending = self->ascending_ ? QStringLiteral("true") : QStringLiteral("false");
    const std::function<void()> changed = self->options_.onChanged;
    if (self->options_.store) {
        const std::function<QCoro::Task<>(QString, QString)> store = self->options_.store;
        co_await store(method, ascending);
    } else {
        QPointer<SeriesPageController> series(self->controller());
        co_await series->setSeriesSortMethod(method, ascending);
    }
    if (changed) {
        changed();
    }
}

QCoro::Task<> SeriesSortMenuWidget::resetToFollowLibrary(QPointer<SeriesSortMenuWidget> self)
{
    if (!self) {
        co_return;
    }
    const std::function<void()> changed = self->options_.onChanged;
    if (self->options_.followLibrary) {
        const std::function<QCoro::Task<>()> follow = self->options_.followLibrary;
        co_await follow();
    } else {
        QPointer<SeriesPageController> series(self->controller());
        co_await series->resetToFollowLibrary();
    }
    // The library's values are taken over although no row is marked while following: they are what
    // a later choice of only a method or only a direction builds on.
    const std::pair<QString, QString> library = co_await librarySort();
    if (self) {
        self->followLibrary_ = true;
        self->method_ = library.first;
        self->ascending_ = library.second == QLatin1String("true");
        self->showState();
    }
    if (changed) {
        changed();
    }
}
