/*
 * Reads, shows and stores the sort choice of one list, either under two preference keys or in a
 * folder's own sort settings. A press on the button goes through toggleMenu and runToggle, which
 * read the stored state again before the panel opens. A tapped row ends in runChoice, which
 * updates the fields, stores them, tells the page and then closes the panel. The coroutines are
 * static and take a QPointer, because the button can be destroyed while they wait; after a wait
 * they test it before touching the button again. choices_ settles whether a finished read may
 * still overwrite the fields.
 */
#include "app/user_widget/sort_menu_widget.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

namespace {

// Passed to runChoice as a plain int, since the header cannot name a type that is local to this
// file. The kind also decides what the flag means there: ascending for directionChoice, use the
// global sort for scopeChoice, and nothing for methodChoice.
enum ChoiceKind { methodChoice, directionChoice, scopeChoice };

// Both strings are taken by value so that the coroutine keeps its own copies while it waits.
// Without a registered controller the fallback is returned, so reading does not fail for that
// reason, whereas saveSortState throws.
QCoro::Task<QString> storedText(QString key, QString fallback)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return fallback;
    }
    const QString value = co_await main->getData(key, fallback);
    co_return value;
}

} // namespace

SortMenuWidget::SortMenuWidget(Options options, QWidget* parent) : MorphingMenuButton(parent), options_(std::move(options))
{
    setToolTip(S::texts().sortOrder());
    setAccessibleName(S::texts().sortOrder());
    showState();
    launchShown(loadSortState(), QStringLiteral("sort menu"));
}

// Counts what rows() builds: the methods, two directions and one divider, plus two scope rows and
// a second divider for a folder. Three methods give 5 * rowHeight + 1 without a folder and 7 *
// rowHeight + 2 with one. A row added to rows() has to be added here too.
int SortMenuWidget::panelHeight(int items, bool folderScope)
{
    const int g = folderScope ? 1 : 0;
    return (items + 2 + 2 * g) * rowHeight + (1 + g);
}

int SortMenuWidget::neededHeight() const
{
    return panelHeight(int(options_.items.size()), options_.folderId.has_value());
}

StreamFolderSortSettings SortMenuWidget::folderSettings() const
{
    return StreamFolderSortSettings(options_.folderId, options_.legacyFolderId, options_.localOnly);
}

void SortMenuWidget::showState()
{
    // An empty place until the stored state is known.
    setEnabled(loaded_);
    setGlyph(!loaded_ ? QString() : ascending_ ? QStringLiteral("↑") : QStringLiteral("↓"));
    refreshPanel();
}

// Does nothing once this button has its own state, or when the previous one had none to give.
// choices_ is left alone, so the read still running here replaces the copied values when it ends.
void SortMenuWidget::showKnownState(const SortMenuWidget& previous)
{
    if (loaded_ || !previous.loaded_) {
        return;
    }
    method_ = previous.method_;
    ascending_ = previous.ascending_;
    useGlobal_ = previous.useGlobal_;
    loaded_ = true;
    showState();
}

QCoro::Task<> SortMenuWidget::loadSortState()
{
    return runLoad(QPointer<SortMenuWidget>(this));
}

// The fields change only at the end and in one go, so a read that throws halfway leaves the button
// as it was.
QCoro::Task<> SortMenuWidget::runLoad(QPointer<SortMenuWidget> self)
{
    if (!self) {
        co_return;
    }
    // Taken before the first wait. If it is 2 here and the user picks a row meanwhile, choices_ is
    // 3 at the end and the values read are dropped.
    const int choices = self->choices_;
    QString method;
    bool ascending = true;
    // Stays true for a list without a folder, which has no scope to read.
    bool useGlobal = true;
    if (self->options_.folderId) {
        const StreamFolderSortSettings settings = self->folderSettings();
        const StreamFolderSortSettings::State state = co_await settings.read();
        method = state.method;
        ascending = state.ascending;
        useGlobal = state.useGlobal;
    } else {
        const QString methodKey = self->options_.methodKey;
        const QString ascendingKey = self->options_.ascendingKey;
        method = co_await storedText(methodKey, self->options_.defaultMethod);
        if (!self) {
            co_return;
        }
        // Exactly "true" means ascending; other stored text means descending.
        ascending = co_await storedText(ascendingKey, QStringLiteral("true")) == QLatin1String("true");
    }
    if (!self) {
        co_return;
    }
    // A choice made while reading is newer than what was read: the button keeps it.
    if (self->choices_ == choices) {
        self->method_ = method;
        self->ascending_ = ascending;
        self->useGlobal_ = useGlobal;
    }
    // Set even when the values read were dropped, because the choice that replaced them is a known
    // state as well.
    self->loaded_ = true;
    self->showState();
}

void SortMenuWidget::toggleMenu()
{
    // An open panel closes at once, even if busy_ is set; only opening has to wait for a read.
    if (isOpen()) {
        closeMenu();
    } else if (!busy_) {
        // Set before the launch, because a QCoro task runs at once up to its first real wait. A
        // read that finishes without waiting clears the flag inside the call, and setting it
        // afterwards would leave the button blocked.
        busy_ = true;
        launchShown(runToggle(QPointer<SortMenuWidget>(this)), QStringLiteral("sort menu"));
    }
}

QCoro::Task<> SortMenuWidget::runToggle(QPointer<SortMenuWidget> self)
{
    try {
        // The stored values may have changed since the button was built.
        co_await runLoad(self);
    } catch (...) {
        // The flag is cleared on failure too, or later presses would be ignored. The error then
        // goes on to launchShown.
        if (self) {
            self->busy_ = false;
        }
        throw;
    }
    if (self) {
        self->busy_ = false;
        // The button may have been hidden during the read, and then no panel opens.
        if (self->isVisible()) {
            self->openMenu();
        }
    }
}

QList<MorphingMenuRow> SortMenuWidget::rows()
{
    const S& s = S::texts();
    // The row callbacks hold this guarded pointer and not the bare one, so a tap that comes after
    // the button is gone ends at the first check in runChoice.
    QPointer<SortMenuWidget> self(this);
    auto row = [self](QString key, QString icon, QString label, bool selected, std::function<QCoro::Task<>()> choose) {
        MorphingMenuRow r;
        r.key = std::move(key);
        r.icon = std::move(icon);
        r.label = std::move(label);
        r.selected = selected;
        r.onTap = [choose]() { launchShown(choose(), QStringLiteral("sort menu")); };
        return r;
    };
    MorphingMenuRow divider;
    divider.divider = true;
    QList<MorphingMenuRow> list;
    if (options_.folderId) {
        list.append(row(QStringLiteral("globalSort"), QStringLiteral("🌐"), options_.serverOrderLabel.value_or(s.globalSort()), useGlobal_,
                        [self]() { return runChoice(self, scopeChoice, {}, true); }));
        list.append(row(QStringLiteral("individualSort"), QStringLiteral("📁"), s.individualSort(), !useGlobal_,
                        [self]() { return runChoice(self, scopeChoice, {}, false); }));
        list.append(divider);
    }
    for (const SortMenuItem& item : options_.items) {
        const QString value = item.value;
        // A folder that follows the server's order has no method marked, since none applies. With
        // useGlobal_ true and a server label no row is picked; without that label the row of the
        // global method is.
        const bool picked = value == method_ && !(options_.serverOrderLabel && useGlobal_);
        list.append(row(QStringLiteral("sort-") + value, item.icon, item.label, picked,
                        [self, value]() { return runChoice(self, methodChoice, value, false); }));
    }
    list.append(divider);
    list.append(row(QStringLiteral("ascending"), QStringLiteral("↑"), s.ascending(), ascending_,
                    [self]() { return runChoice(self, directionChoice, {}, true); }));
    list.append(row(QStringLiteral("descending"), QStringLiteral("↓"), s.descending(), !ascending_,
                    [self]() { return runChoice(self, directionChoice, {}, false); }));
    return list;
}

QCoro::Task<> SortMenuWidget::chooseMethod(QString method)
{
    return runChoice(QPointer<SortMenuWidget>(this), methodChoice, std::move(method), false);
}

QCoro::Task<> SortMenuWidget::chooseAscending(bool ascending)
{
    return runChoice(QPointer<SortMenuWidget>(this), directionChoice, {}, ascending);
}

QCoro::Task<> SortMenuWidget::chooseUseGlobal(bool useGlobal)
{
    return runChoice(QPointer<SortMenuWidget>(this), scopeChoice, {}, useGlobal);
}

// Carries out a row's choice for the panel and for the three choose methods. An exception from
// storing or from the page's callback skips the closing step at the end, so the panel then stays
// open.
QCoro::Task<> SortMenuWidget::runChoice(QPointer<SortMenuWidget> self, int kind, QString method, bool flag)
{
    if (!self) {
        co_return;
    }
    // Counted before anything waits, so that a read already running sees it is out of date. The
    // runLoad further down starts after this and takes the new count.
    ++self->choices_;
    if (kind == scopeChoice) {
        if (!self->options_.folderId) {
            co_return;
        }
        const StreamFolderSortSettings settings = self->folderSettings();
        co_await settings.setUseGlobal(flag);
        // Under the global sort the folder shows the global method and direction.
        co_await runLoad(self);
        if (self && self->options_.onChanged) {
            // Copied into the coroutine first: the callback may make the page rebuild its buttons,
            // and the function must outlive this one while it runs.
            const std::function<QCoro::Task<>()> changed = self->options_.onChanged;
            co_await changed();
        }
    } else {
        if (self->options_.serverOrderLabel && self->options_.folderId && self->useGlobal_) {
            // Leaving the server's order: the folder starts its own sort with this pick.
            const StreamFolderSortSettings settings = self->folderSettings();
            co_await settings.setUseGlobal(false);
            if (!self) {
                co_return;
            }
            // Changed only after the setting is stored, so a failed store leaves the folder on the
            // server's order here too.
            self->useGlobal_ = false;
        }
        if (kind == methodChoice) {
            self->method_ = method;
        } else {
            self->ascending_ = flag;
        }
        // The button shows the choice before it is stored.
        self->showState();
        co_await saveSortState(self);
    }
    // The panel stays open until the choice is stored and the page has sorted again.
    if (self && self->panel()) {
        co_await self->panel()->handleClose();
    }
}

QCoro::Task<> SortMenuWidget::saveSortState(QPointer<SortMenuWidget> self)
{
    if (!self) {
        co_return;
    }
    // Everything needed is copied before the first wait. The choice is then stored in full and the
    // page told even if the button disappears meanwhile.
    const QString method = self->method_;
    const bool ascending = self->ascending_;
    const std::function<QCoro::Task<>()> changed = self->options_.onChanged;
    if (self->options_.folderId) {
        const StreamFolderSortSettings settings = self->folderSettings();
        co_await settings.write(method, ascending);
    } else {
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        if (!main) {
            // Thrown so that a choice that cannot be stored is reported and not silently lost.
            throw StateError(QStringLiteral("The main controller is not registered"));
        }
        // The controller can go away during the first write, so the second one goes through this
        // guarded pointer.
        QPointer<MainController> alive(main);
        const QString methodKey = self->options_.methodKey;
        const QString ascendingKey = self->options_.ascendingKey;
        co_await main->putData(methodKey, method);
        if (!alive) {
            co_return;
        }
        co_await alive->putData(ascendingKey, ascending ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (changed) {
        co_await changed();
    }
}
