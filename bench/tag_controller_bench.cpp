// The categories controller on a library of 20,000 books, half of them in 1,000 series,
// with 200 tags of about 200 books each. Wall-clock time of the work.
// BM_SwitchTag/<merge>: choosing the next tag (its books read, sorted by the tag book
// sort, made into books and, with merge 1, merged by series); items/s = books listed.
// BM_ToggleMerge: switching series merging on and off for one tag (no book reload; the
// merged side reads the series once).
// BM_PeerSqliteTag: the sqlite3 shell running the same two queries (the tag's books and
// every series with its count) on the same file: what the database alone costs.
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "bench/peer_tools.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

constexpr int bookCount = 20000;
constexpr int seriesCount = 1000;
constexpr int tagCount = 200;

void ensureLibrary()
{
    static bool ready = false;
    if (ready) {
        return;
    }
    ready = true;
    auto db = runTask(DatabaseController::instance().database());
    QList<SqlStatement> statements;
    for (int s = 1; s <= seriesCount; ++s) {
        statements.append(SqlExecutor::insertStatement(
            QStringLiteral("Series"),
            {{QStringLiteral("series_name"), QStringLiteral("系列 %1").arg(s)}, {QStringLiteral("cover_id"), s}},
            ConflictAlgorithm::none));
    }
    for (int t = 1; t <= tagCount; ++t) {
        statements.append({SqlStatement::Kind::execute, QStringLiteral("INSERT INTO Tags (tag_id, tag_name) VALUES (?, ?)"),
                           {t, QStringLiteral("标签 %1").arg(t)}});
    }
    for (int i = 0; i < bookCount; ++i) {
        statements.append(SqlExecutor::insertStatement(
            QStringLiteral("Books"),
            {{QStringLiteral("name"), QStringLiteral("Vol %1").arg(i)},
             {QStringLiteral("author"), QStringLiteral("作者 %1").arg(i % 97)},
             {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
             {QStringLiteral("type"), QStringLiteral("epub")},
             {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
             {QStringLiteral("seriesId"), i % 2 ? QString::number(1 + i % seriesCount) : QStringLiteral("null")}},
            ConflictAlgorithm::none));
        for (int t : {1 + i % tagCount, 1 + (i / 7) % tagCount}) {
            statements.append({SqlStatement::Kind::execute,
                               QStringLiteral("INSERT OR IGNORE INTO Book_Tags (book_id, tag_id) VALUES (?, ?)"), {i + 1, t}});
        }
    }
    runTask(db->run(statements));
}

struct Library {
    QTemporaryDir preferences;
    MainController* main = nullptr;
    TagBookPageController* tags = nullptr;

    Library()
    {
        ensureLibrary();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        tags = ControllerRegistry::instance().put(std::make_unique<TagBookPageController>());
        runTask(tags->initData());
    }
    ~Library()
    {
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
    }
};

void BM_SwitchTag(benchmark::State& state)
{
    Library library;
    runTask(library.tags->setMergeSeriesInTag(state.range(0) == 1));
    state.SetLabel(state.range(0) == 1 ? "merged" : "books");
    qsizetype listed = 0;
    int next = 0;
    for (auto _ : state) {
        const QVariantMap tag = library.tags->tags[next++ % library.tags->tags.size()];
        runTask(library.tags->queryTags(tag));
        listed += library.tags->tagBooks.size();
    }
    state.SetItemsProcessed(listed);
    state.counters["entries"] = double(library.tags->displayItems.size());
}
BENCHMARK(BM_SwitchTag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToggleMerge(benchmark::State& state)
{
    Library library;
    bool merge = false;
    for (auto _ : state) {
        runTask(library.tags->setMergeSeriesInTag(merge));
        merge = !merge;
    }
    state.SetItemsProcessed(state.iterations() * library.tags->tagBooks.size());
}
BENCHMARK(BM_ToggleMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSqliteTag(benchmark::State& state)
{
    Library library;
    int next = 0;
    for (auto _ : state) {
        const QString sql = QStringLiteral("SELECT b.* FROM Books b JOIN Book_Tags bt ON bt.book_id = b.book_id "
                                           "WHERE bt.tag_id = %1;"
                                           "SELECT s.*, COUNT(b.book_id) AS book_count FROM Series s LEFT JOIN Books b "
                                           "ON b.seriesId = CAST(s.series_id AS TEXT) AND b.state = 'default' "
                                           "GROUP BY s.series_id;")
                                .arg(1 + next++ % tagCount);
        if (!timeTool(QStringLiteral("sqlite3"), {DatabaseController::databasePath(), sql})) {
            state.SkipWithError("sqlite3 is not installed");
            return;
        }
    }
}
BENCHMARK(BM_PeerSqliteTag)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
