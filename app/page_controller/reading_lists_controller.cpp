/*
 * Loads the reading lists of one scope with the selected list's rows, and hands them to views only
 * while that scope is still current. The scope is worked out afresh from the source function at
 * each call; ensureScope notices a difference and queues a reload. Each reload takes a new
 * generation number and stores its results along with their scope key, which the getters compare
 * with the current scope before returning anything.
 */
#include "app/page_controller/reading_lists_controller.h"

#include "app/database_controller/reading_list_table_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/service/sort_data.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

bool isReadingListlessType(const QString& type)
{
    return type == QLatin1String("komga") || type == QLatin1String("kavita") || type == QLatin1String("opds");
}

} // namespace

ReadingListsController::ReadingListsController(QObject* parent) : QObject(parent)
{
    // The registry is asked on each call, and tryFind allows for a missing controller: without a
    // main controller privacy mode is off, without a selected mount there is no library id.
    source_ = []() {
        Source source;
        const auto& registry = ControllerRegistry::instance();
        if (const MainController* main = registry.tryFind<MainController>()) {
            source.privacyMode = main->privacyModeActive();
        }
        if (const CloudMountController* mounts = registry.tryFind<CloudMountController>()) {
            if (const std::optional<CloudMount>& mount = mounts->selectedStreamMount()) {
                // A mount id that is not a number leaves libraryId empty, so the source looks as
                // if no stream library were selected.
                bool ok = false;
                const qint64 id = mount->id.toLongLong(&ok);
                if (ok) {
                    source.libraryId = id;
                    source.mountType = mount->type;
                    source.flatMode = mount->type != QLatin1String("opds") && mount->flatMode;
                }
            }
        }
        return source;
    };
    connect(&ReadingListOperations::instance(), &ReadingListOperations::changed, this,
            &ReadingListsController::scheduleReload);
}

ReadingListsController::Source ReadingListsController::source() const
{
    return source_ ? source_() : Source();
}

ReadingListScope ReadingListsController::scope() const
{
    const Source now = source();
    ReadingListScope scope;
    scope.libraryId = now.libraryId;
    scope.isPrivate = now.privacyMode;
    return scope;
}

bool ReadingListsController::available() const
{
    const Source now = source();
    return !now.libraryId || !isReadingListlessType(now.mountType);
}

bool ReadingListsController::tagsAvailable() const
{
    const Source now = source();
    if (!now.libraryId || now.mountType == QLatin1String("komga") || now.mountType == QLatin1String("kavita")) {
        return true;
    }
    return now.flatMode;
}

// Lists show by choice or because there are no tags to show instead. Without a library id the
// choice decides; on a mount that has lists but is not flat, tagsAvailable is false and the lists
// show even when readingListsChosen_ is false.
bool ReadingListsController::showLists() const
{
    return available() && (readingListsChosen_ || !tagsAvailable());
}

void ReadingListsController::scheduleReload()
{
    // Changes come in bursts (a sync import, a library reload): one reload answers them all.
    if (reloadScheduled_) {
        return;
    }
    reloadScheduled_ = true;
    QTimer::singleShot(0, this, [this]() {
        // Cleared before the reload starts, so a change that arrives while it runs queues another
        // one instead of being lost.
        reloadScheduled_ = false;
        launchDetached(reload(), QStringLiteral("reading lists"));
    });
}

void ReadingListsController::ensureScope()
{
    const QString token = scope().key() + (available() ? QStringLiteral(":true") : QStringLiteral(":false"));
    if (ensuredScopeToken_ == token) {
        return;
    }
    // Stored before the reload runs, so views may call this on every build and only a change of
    // scope or availability queues one.
    ensuredScopeToken_ = token;
    // Views call this while they build; the reload notifies them, so it waits for the next turn.
    scheduleReload();
}

void ReadingListsController::showReadingLists(bool show)
{
    readingListsChosen_ = show;
    emit changed();
    if (showLists()) {
        launchDetached(reload(), QStringLiteral("reading lists"));
    }
}

void ReadingListsController::chooseReadingListsQuietly()
{
    readingListsChosen_ = true;
    emit changed();
}

// loadedScopeKey_ is empty until a reload has stored its result and then equals no key, so the
// getters also return nothing before the first load.
QList<ReadingList> ReadingListsController::lists() const
{
    return loadedScopeKey_ == scope().key() ? loadedLists_ : QList<ReadingList>();
}

SqlTable ReadingListsController::books() const
{
    return loadedScopeKey_ == scope().key() ? loadedBooks_ : SqlTable();
}

std::optional<ReadingList> ReadingListsController::selected() const
{
    return loadedScopeKey_ == scope().key() ? loadedSelected_ : std::nullopt;
}

QString ReadingListsController::listSortKey() const
{
    return QStringLiteral("readingListSort:") + scope().key();
}

QString ReadingListsController::listAscendingKey() const
{
    return QStringLiteral("readingListAscending:") + scope().key();
}

// With list 7 selected the key ends in ":7", without a selection in ":null". reload builds the
// same text by hand from the scope key it captured, so a changed prefix must be changed there too.
QString ReadingListsController::bookSortKey() const
{
    const std::optional<ReadingList> list = selected();
    return QStringLiteral("readingListBookSort:%1:%2")
        .arg(scope().key(), list ? QString::number(list->listId) : QStringLiteral("null"));
}

QString ReadingListsController::bookAscendingKey() const
{
    const std::optional<ReadingList> list = selected();
    return QStringLiteral("readingListBookAscending:%1:%2")
        .arg(scope().key(), list ? QString::number(list->listId) : QStringLiteral("null"));
}

// Names become sort keys only for "initial"; any other method compares createdAt as text, which is
// chronological only if the stored format sorts that way.
void ReadingListsController::sortLists(QList<ReadingList>& lists, const QString& method, bool ascending)
{
    const bool byName = method == QLatin1String("initial");
    NaturalSort::stableSortByPinyinKeys(lists, [byName](const ReadingList& list) { return byName ? list.name : QString(); },
                                        [byName, ascending](const NaturalSort::PinyinKey& nameA, const NaturalSort::PinyinKey& nameB,
                                                            const ReadingList& a, const ReadingList& b) {
                                            int result = byName ? NaturalSort::compareKeys(nameA, nameB)
                                                                : QString::compare(a.createdAt, b.createdAt);
                                            // Ids break ties before the sign is turned, so
                                            // descending is the exact reverse: lists 3 and 5 with
                                            // equal dates come as 3, 5 ascending and 5, 3
                                            // descending.
                                            if (result == 0) {
                                                result = a.listId < b.listId ? -1 : (a.listId > b.listId ? 1 : 0);
                                            }
                                            return ascending ? result : -result;
                                        });
}

QCoro::Task<> ReadingListsController::reload(std::optional<qint64> selectId)
{
    // The controller may be destroyed during a wait below, so after the first one only locals and
    // this guarded pointer are used.
    QPointer<ReadingListsController> self(this);
    const ReadingListScope where = scope();
    const QString key = where.key();
    const quint64 generation = ++reloadGeneration_;
    // If run 2 starts while run 1 waits, the counter is 2 when run 1 resumes, so it stores
    // nothing. The key is checked too, because the scope can change before a new reload has
    // started.
    auto current = [self, generation, key]() {
        return self && self->reloadGeneration_ == generation && self->scope().key() == key;
    };
    // No wait comes before this branch, so the members can be set directly; the raised generation
    // already makes an older run drop its answer.
    if (!available()) {
        loadedLists_.clear();
        loadedBooks_ = SqlTable();
        loadedSelected_.reset();
        loading_ = false;
        errorText_.reset();
        loadedScopeKey_ = key;
        emit changed();
        co_return;
    }
    // Without an id the present selection is kept. selected() gives none after a scope change, so
    // an id from another scope is not carried over.
    if (!selectId) {
        if (const std::optional<ReadingList> now = selected()) {
            selectId = now->listId;
        }
    }
    loading_ = true;
    errorText_.reset();
    emit changed();
    try {
        QList<ReadingList> lists = co_await ReadingListTableOperations::queryReadingLists(where);
        const QString method = co_await librarySetting(QStringLiteral("readingListSort:") + key, QStringLiteral("createTime"));
        const bool ascending =
            co_await librarySetting(QStringLiteral("readingListAscending:") + key, QStringLiteral("true")) == QLatin1String("true");
        sortLists(lists, method, ascending);
        // Stays empty when the id is no longer among the lists, for instance after a deletion; the
        // selection and its rows are then cleared.
        std::optional<ReadingList> chosen;
        for (const ReadingList& list : lists) {
            if (selectId && list.listId == *selectId) {
                chosen = list;
                break;
            }
        }
        SqlTable rows;
        if (chosen) {
            rows = co_await ReadingListTableOperations::queryReadingListBooks(where, chosen->listId);
            const QString suffix = key + QLatin1Char(':') + QString::number(chosen->listId);
            const QString bookMethod = co_await librarySetting(QStringLiteral("readingListBookSort:") + suffix, QStringLiteral("time"));
            const bool bookAscending = co_await librarySetting(QStringLiteral("readingListBookAscending:") + suffix,
                                                               QStringLiteral("true")) == QLatin1String("true");
            applySortData(rows, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), bookMethod,
                          bookAscending);
        }
        const QString documents = AppPaths::documentsDir();
        // Stored without a wait in between, so that lists, selection, rows and scope key all
        // describe the same reload.
        if (current()) {
            self->loadedLists_ = std::move(lists);
            self->loadedSelected_ = chosen;
            self->loadedBooks_ = std::move(rows);
            self->loadedScopeKey_ = key;
            self->documentsPath_ = documents;
        }
    } catch (const std::exception& error) {
        // Lists loaded earlier stay in place on failure, and the error of a superseded run is
        // dropped.
        if (current()) {
            self->errorText_ = ::errorText(error);
        }
    }
    if (current()) {
        self->loading_ = false;
        emit self->changed();
    }
}
