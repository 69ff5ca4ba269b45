// Any bytes as a server's folder tree, walked as a library scan walks it: each folder the
// walk enters reads its listing from the input (how many folders and books, and which of
// a few names, so that listings repeat as a link loop's do). Whatever the tree, the walk
// ends within its bounds: no more listings than folders allowed, no deeper than allowed,
// no more books than allowed.
#include "app/service/mount_scan_traversal.h"
#include "app/service/scan_walk_guard.h"
#include "fuzz/fuzz_support.h"

#include <QStringList>

#include <cstdlib>
#include <memory>

namespace {

CloudFileInfo scriptedEntry(const QString& name, const QString& path, bool folder, qint64 size)
{
    CloudFileInfo entry;
    entry.name = name;
    entry.path = path;
    entry.isFolder = folder;
    entry.size = size;
    return entry;
}

struct ScriptedTree {
    QByteArray script;
    qsizetype at = 0;
    int listings = 0;

    int next()
    {
        if (script.isEmpty()) {
            return 0;
        }
        // The script repeats: a short input still describes a tree without end.
        return static_cast<unsigned char>(script[at++ % script.size()]);
    }
    QList<CloudFileInfo> list(const QString& folder)
    {
        ++listings;
        const int shape = next();
        QList<CloudFileInfo> entries;
        for (int i = 0; i < (shape & 7); ++i) {
            const QString name = QStringLiteral("d%1").arg(next() % 4);
            entries.append(scriptedEntry(name, folder + name + QLatin1Char('/'), true, 0));
        }
        for (int i = 0; i < (shape >> 3); ++i) {
            const QString name = QStringLiteral("b%1.epub").arg(next() % 8);
            entries.append(scriptedEntry(name, folder + name, false, next()));
        }
        return entries;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    const ScanWalkBounds bounds{12, 200, 500};
    auto tree = std::make_shared<ScriptedTree>();
    tree->script = fuzz::bytes(data, size);
    auto guard = std::make_shared<ScanWalkGuard>(bounds, QStringLiteral("/"));
    auto books = std::make_shared<int>(0);
    const std::function<bool()> keepGoing = [guard]() { return guard->stop() == ScanWalkGuard::Stop::none; };
    const MountScanTraversal::Visit<QString> visit = [tree, guard, books](QString folder) -> QCoro::Task<QList<QString>> {
        QList<QString> children;
        if (folder.count(QLatin1Char('/')) > guard->bounds().maxDepth + 1) {
            std::abort(); // deeper than the walk may go
        }
        const QList<CloudFileInfo> listed = tree->list(folder);
        if (!guard->admitListing(folder, listed)) {
            co_return children;
        }
        for (const CloudFileInfo& entry : listed) {
            if (entry.isFolder) {
                if (guard->admitFolder(folder, entry.path)) {
                    children.append(entry.path);
                }
            } else if (guard->admitBook()) {
                ++*books;
            }
        }
        co_return children;
    };
    fuzz::runBlocking(MountScanTraversal::walk<QString>(QStringLiteral("/"), 3, keepGoing, visit));
    // The root and each admitted folder are listed once at most.
    if (tree->listings > bounds.maxFolders + 1 || *books > bounds.maxBooks || guard->folders() > bounds.maxFolders) {
        std::abort();
    }
    return 0;
}
