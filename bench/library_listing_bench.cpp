// The library listing with 10,000 books (a third of them in 300 series), names mixing
// Chinese, Latin letters and numbers. Wall-clock time of the work.
// BM_GetBookList/<method>: the whole listing (queries, conversion, sort, privacy, the
// recommendations) under each stored sort method; items/s = books listed.
// BM_GetBookListFiltered: the same with a format and a tag filter active.
// BM_SortByName/0: the name sort with each pinyin key computed once per sort;
// BM_SortByName/1: the peer, a comparison that computes both keys every time
// (NaturalSort::comparePinyin), which is what the once-per-sort keys replace.
// BM_StreamListingSort/0: a stream folder of 10,000 of the same names sorted by name as
// the stream grid sorts its listing (StreamListing::sortFiles, keys once per name);
// BM_StreamListingSort/1: the peer, the same stable sort comparing every pair with
// NaturalSort::comparePinyin. Both give the same order; ui_thread_cpu_ms is the sort's CPU.
// BM_SearchKeystroke/<n>: the library search as the search sheet runs it per keystroke
// (three LIKE queries, rows to books, privacy), typing the first n+1 letters of "the b";
// BM_PeerSqliteSearch: the sqlite3 shell running the same three queries on the same file,
// once per keystroke: what the database alone costs.
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_listing.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/sort_data.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "bench/peer_tools.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

constexpr int bookCount = 10000;

const QStringList& methods()
{
    static const QStringList list = {QStringLiteral("time"), QStringLiteral("sort"), QStringLiteral("author"),
                                     QStringLiteral("readTime")};
    return list;
}

QString bookName(int i)
{
    static const QStringList patterns = {QStringLiteral("第%1话"), QStringLiteral("Vol %1"), QStringLiteral("北京故事 %1"),
                                         QStringLiteral("上海%1夜"), QStringLiteral("The Book of %1"), QStringLiteral("書%1")};
    return patterns[i % patterns.size()].arg(i / patterns.size());
}

QList<QVariantMap> generatedRows()
{
    QList<QVariantMap> rows;
    for (int i = 0; i < bookCount; ++i) {
        rows.append({{QStringLiteral("book_id"), i + 1}, {QStringLiteral("name"), bookName(i)},
                     {QStringLiteral("author"), QStringLiteral("作者 %1").arg(i % 331)}});
    }
    return rows;
}

// One library file for the whole run, written once through the controller's connection.
void ensureLibrary()
{
    static bool ready = false;
    if (ready) {
        return;
    }
    ready = true;
    auto db = runTask(DatabaseController::instance().database());
    QList<SqlStatement> statements;
    for (int s = 1; s <= 300; ++s) {
        statements.append(SqlExecutor::insertStatement(
            QStringLiteral("Series"),
            {{QStringLiteral("series_name"), QStringLiteral("系列 %1").arg(s)}, {QStringLiteral("cover_id"), 0}},
            ConflictAlgorithm::none));
    }
    const QStringList types = {QStringLiteral("epub"), QStringLiteral("pdf"), QStringLiteral("Comic"), QStringLiteral("txt")};
    for (int i = 0; i < bookCount; ++i) {
        const QString lastTime = i % 3 ? QStringLiteral("%1-%2-%3-%4:%5:%6")
                                             .arg(2020 + i % 5).arg(1 + i % 12).arg(1 + i % 28).arg(i % 24).arg(i % 60).arg(i % 59)
                                       : QStringLiteral("000000");
        statements.append(SqlExecutor::insertStatement(
            QStringLiteral("Books"),
            {{QStringLiteral("name"), bookName(i)},
             {QStringLiteral("author"), QStringLiteral("作者 %1").arg(i % 331)},
             {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
             {QStringLiteral("type"), types[i % types.size()]},
             {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
             {QStringLiteral("lastTime"), lastTime},
             {QStringLiteral("seriesId"), i % 3 == 1 ? QString::number(1 + i % 300) : QStringLiteral("null")}},
            ConflictAlgorithm::none));
    }
    for (int i = 1; i <= bookCount; i += 7) {
        statements.append({SqlStatement::Kind::execute,
                           QStringLiteral("INSERT OR IGNORE INTO Tags (tag_id, tag_name) VALUES (?, ?)"),
                           {i % 20 + 1, QStringLiteral("tag %1").arg(i % 20 + 1)}});
        statements.append({SqlStatement::Kind::execute, QStringLiteral("INSERT INTO Book_Tags (book_id, tag_id) VALUES (?, ?)"),
                           {i, i % 20 + 1}});
    }
    runTask(db->run(statements));
}

struct Library {
    QTemporaryDir preferences;
    BookRoomPageController* controller = nullptr;
    MainController* main = nullptr;

    Library()
    {
        ensureLibrary();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        controller = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
        runAwait(controller->initialDataReady());
    }
    ~Library()
    {
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
    }
};

void BM_GetBookList(benchmark::State& state)
{
    Library library;
    runTask(library.main->putData(QStringLiteral("sortMethod"), methods()[static_cast<int>(state.range(0))]));
    state.SetLabel(methods()[static_cast<int>(state.range(0))].toStdString());
    for (auto _ : state) {
        runTask(library.controller->getBookList());
    }
    state.SetItemsProcessed(state.iterations() * library.controller->bookList().size());
}
BENCHMARK(BM_GetBookList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetBookListFiltered(benchmark::State& state)
{
    Library library;
    library.controller->formatFilter = {QStringLiteral("epub"), QStringLiteral("comic")};
    library.controller->tagIdFilter = {1, 2, 3, 4, 5};
    for (auto _ : state) {
        runTask(library.controller->getBookList());
    }
    state.SetItemsProcessed(state.iterations() * library.controller->bookList().size());
}
BENCHMARK(BM_GetBookListFiltered)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortByName(benchmark::State& state)
{
    const QList<QVariantMap> rows = generatedRows();
    const bool everyComparison = state.range(0) == 1;
    state.SetLabel(everyComparison ? "keys on every comparison" : "keys once per sort");
    for (auto _ : state) {
        QList<QVariantMap> sorted = rows;
        if (everyComparison) {
            std::sort(sorted.begin(), sorted.end(), [](const QVariantMap& a, const QVariantMap& b) {
                return NaturalSort::comparePinyin(a.value(QStringLiteral("name")).toString(),
                                                  b.value(QStringLiteral("name")).toString()) < 0;
            });
        } else {
            applySortData(sorted, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"),
                          QStringLiteral("sort"), true);
        }
        benchmark::DoNotOptimize(sorted);
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_SortByName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StreamListingSort(benchmark::State& state)
{
    QList<CloudFileInfo> entries;
    for (int i = 0; i < bookCount; ++i) {
        CloudFileInfo entry;
        entry.name = bookName((i * 7919) % bookCount) + QStringLiteral(".cbz");
        entry.path = QStringLiteral("/books/") + entry.name;
        entries.append(entry);
    }
    const bool everyComparison = state.range(0) == 1;
    state.SetLabel(everyComparison ? "comparePinyin on every comparison" : "keys once per name");
    double cpuMs = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        QList<CloudFileInfo> sorted = entries;
        if (everyComparison) {
            std::stable_sort(sorted.begin(), sorted.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) {
                int order = NaturalSort::comparePinyin(a.name, b.name);
                return (order != 0 ? order : QString::compare(a.path, b.path)) < 0;
            });
        } else {
            sorted = StreamListing::sortFiles(std::move(sorted), QStringLiteral("name"), true, {});
        }
        cpuMs = threadCpuMs() - before;
        benchmark::DoNotOptimize(sorted);
    }
    state.counters["ui_thread_cpu_ms"] = cpuMs;
    state.SetItemsProcessed(state.iterations() * entries.size());
}
BENCHMARK(BM_StreamListingSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

void BM_SearchKeystroke(benchmark::State& state)
{
    Library library;
    const QString typed = QStringLiteral("the b").left(int(state.range(0)) + 1);
    state.SetLabel(typed.toStdString());
    for (auto _ : state) {
        runTask(library.controller->searchItems(typed));
    }
    state.counters["results"] = double(library.controller->bookResults().size() + library.controller->authorResults().size());
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSqliteSearch(benchmark::State& state)
{
    Library library;
    const QString typed = QStringLiteral("the b").left(int(state.range(0)) + 1);
    const QString pattern = QStringLiteral("'%") + typed + QStringLiteral("%'");
    const QString sql = QStringLiteral("SELECT * FROM Books WHERE state = 'default' AND name LIKE %1;"
                                       "SELECT * FROM Books WHERE state = 'default' AND author LIKE %1;"
                                       "SELECT * FROM Series WHERE series_name LIKE %1;")
                            .arg(pattern);
    for (auto _ : state) {
        if (!timeTool(QStringLiteral("sqlite3"), {DatabaseController::databasePath(), sql})) {
            state.SkipWithError("sqlite3 is not installed");
            return;
        }
    }
}
BENCHMARK(BM_PeerSqliteSearch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
