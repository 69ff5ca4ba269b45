// Contents tree, chapters and bookmarks of ComicReadPageController.
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/reader_mark_store.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "platform/background_task.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cmath>

using LocalOps = DatabaseControllerLocalLibraryOperations;

namespace {

// More images than this list a sample only; folders are always listed.
constexpr int kFullListLimit = 5000;

// Takes the path by value because both replacements edit it in place. Dots and slashes become
// underscores, so "vol.1/ch2" gives "dir_vol_1_ch2".
QString folderKey(QString relative)
{
    return QStringLiteral("dir_") + relative.replace(QLatin1Char('.'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
}

// The folder part of an image path: the chapter key of a local comic.
QString chapterKey(const QString& path)
{
    // Backslashes are unified on a copy first, so the search for the last slash works for either
    // separator.
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    // A path without a slash yields a null key, so images lying loose at the top share one chapter
    // key.
    return slash < 0 ? QString() : normalized.left(slash);
}

// The chapter key of each image of `paths`, by index.
std::function<QString(int)> imageChapterKeys(const QStringList& paths)
{
    // The list is captured by reference, not copied, so the returned function must not outlive
    // `paths`. The callers here pass it straight into `fromKeys` with a list that stays in scope.
    return [&paths](int image) { return chapterKey(paths[image]); };
}

} // namespace

// Returns ascending indices without duplicates; a count below 1 gives an empty list.
QList<int> ComicReadPageController::tocVisibleIndices(int count, int current)
{
    QList<int> listed;
    if (count < 1) {
        return listed;
    }
    if (count <= kFullListLimit) {
        listed.reserve(count);
        for (int i = 0; i < count; ++i) {
            listed.append(i);
        }
        return listed;
    }
    // Dividing by 500.0 keeps the fraction, so rounding up holds the stepped sample to at most 500
    // entries. For 12000 images the step is 24 and the sample runs 0, 24, ... 11976; the last
    // index, 11999, is added separately.
    const int step = std::clamp(static_cast<int>(std::ceil(count / 500.0)), 1, count);
    QSet<int> chosen{0, count - 1};
    for (int i = 0; i < count; i += step) {
        chosen.insert(i);
    }
    // The image being read stays listed even when the step skips it; a position outside the range
    // is ignored.
    if (current >= 0 && current < count) {
        chosen.insert(current);
    }
    // A QSet has no defined order, so the sample is sorted back into reading order.
    listed = QList<int>(chosen.begin(), chosen.end());
    std::sort(listed.begin(), listed.end());
    return listed;
}

// Walks the paths once in reading order, creating each folder node when its first image appears.
// Siblings therefore keep the order of first appearance, not an alphabetical one.
QList<ComicTocNode> ComicReadPageController::buildTreeFromImagePaths(const QString& folder, const QStringList& paths) const
{
    const int count = static_cast<int>(paths.size());
    const bool large = count > kFullListLimit;
    QSet<int> listed;
    if (large) {
        const QList<int> sample = tocVisibleIndices(count, virtualToOriginalImage(lastRead));
        listed = QSet<int>(sample.begin(), sample.end());
    }
    // `cleanPath` drops a trailing slash, so adding one slash below gives a prefix that matches
    // whole folder names.
    QString base = QDir::cleanPath(folder);
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // Children live in one flat store; the tree is put together at the end, so deep
    // folders never recurse.
    struct Pending {
        ComicTocNode node;
        QList<int> children; // positions in `nodes`
    };
    QList<Pending> nodes;
    QList<int> roots;
    QHash<QString, int> folders;
    for (int i = 0; i < count; ++i) {
        QString path = paths[i];
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // With base "/docs/book/7", the path "/docs/book/7/ch1/001.jpg" becomes "ch1/001.jpg". A
        // path outside the base is kept whole, and its own folders become nodes.
        QString relative = path.startsWith(base + QLatin1Char('/')) ? path.mid(base.size() + 1) : path;
        const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            continue;
        }
        // -1 stands for the top level; otherwise this is a position in `nodes`. Positions are used
        // rather than pointers because appending can move the elements.
        int parent = -1;
        QString soFar;
        for (qsizetype p = 0; p + 1 < parts.size(); ++p) {
            // Folders are looked up by their path so far, not by bare name, so "a/extra" and
            // "b/extra" remain two nodes.
            soFar = soFar.isEmpty() ? parts[p] : soFar + QLatin1Char('/') + parts[p];
            auto found = folders.constFind(soFar);
            int position = 0;
            if (found == folders.cend()) {
                position = static_cast<int>(nodes.size());
                // The folder takes `i`, the first image found below it, as its index.
                nodes.append(Pending{{folderKey(soFar), parts[p], base + QLatin1Char('/') + soFar, i, {}}, {}});
                folders.insert(soFar, position);
                (parent < 0 ? roots : nodes[parent].children).append(position);
            } else {
                position = found.value();
            }
            parent = position;
        }
        // This test has to follow the folder loop: an image left out of the sample still creates
        // its folders.
        if (large && !listed.contains(i)) {
            continue;
        }
        QString title = QFileInfo(parts.back()).completeBaseName();
        if (large) {
            // A sampled list has gaps, so the title carries the one-based position: index 41 reads
            // "42. " and the name.
            title = QString::number(i + 1) + QStringLiteral(". ") + title;
        }
        const int position = static_cast<int>(nodes.size());
        // `updateToc` recognises image nodes by the "img_" prefix, so the two must change
        // together.
        nodes.append(Pending{{QStringLiteral("img_") + QString::number(i), title, paths[i], i, {}}, {}});
        (parent < 0 ? roots : nodes[parent].children).append(position);
    }
    // Nodes are created before their children, so filling from the last one backwards
    // sees every child finished before its parent.
    for (qsizetype k = nodes.size() - 1; k >= 0; --k) {
        for (int child : nodes[k].children) {
            nodes[k].node.children.append(std::move(nodes[child].node));
        }
    }
    QList<ComicTocNode> answer;
    answer.reserve(roots.size());
    for (int root : roots) {
        answer.append(std::move(nodes[root].node));
    }
    return answer;
}

QCoro::Task<> ComicReadPageController::updateToc()
{
    chapterTree = ComicTocNode{QStringLiteral("/"), QStringLiteral("/"), QString(), 0, {}};
    if (isStream && streamService) {
        // The source's own folders (an EPUB's chapters); a page's thumbnail is its bytes.
        QStringList named;
        for (int i = 0; i < imagePaths.size(); ++i) {
            const QString leaf = imagePaths[i].section(QLatin1Char('/'), -1);
            const QString folder = streamService->getDirectoryForIndex(i);
            named.append(folder.isEmpty() ? leaf : folder + QLatin1Char('/') + leaf);
        }
        chapterTree.children = buildTreeFromImagePaths(QString(), named);
        // An explicit stack visits the tree without recursion. The stored pointers stay valid
        // because the walk rewrites `href` and leaves the child lists alone.
        QList<ComicTocNode*> stack;
        for (ComicTocNode& node : chapterTree.children) {
            stack.append(&node);
        }
        while (!stack.isEmpty()) {
            ComicTocNode* node = stack.takeLast();
            if (node->key.startsWith(QLatin1String("img_"))) {
                node->href = pageSourcePath(node->index);
            }
            for (ComicTocNode& child : node->children) {
                stack.append(&child);
            }
        }
        emit changed();
        co_return;
    }
    const QString folder = documentsPath + QStringLiteral("/book/") + QString::number(book.bookId);
    chapterTree.children = buildTreeFromImagePaths(folder, originalImagePaths());
    emit changed();
    co_return;
}

std::optional<ComicReadPageController::ChapterPages> ComicReadPageController::currentChapter()
{
    const QStringList& originals = originalImagePaths();
    const int count = static_cast<int>(originals.size());
    if (count == 0 || totalPages() <= 0) {
        return std::nullopt;
    }
    // `count` is at least 1 here, so the clamped value is a valid index into `originals`.
    const int s = std::clamp(virtualToOriginalImage(lastRead), 0, count - 1);
    // Turning pages within one chapter reuses the stored range. It is computed again when the
    // image leaves that range or the list's data sits at another address.
    if (chapterCache_ && chapterCacheList_ == originals.constData() && s >= chapterCache_->first && s <= chapterCache_->last) {
        return chapterCache_;
    }
    chapterCache_ = ReaderChapterPages::fromKeys(s, count, imageChapterKeys(originals));
    chapterCacheList_ = originals.constData();
    return chapterCache_;
}

// Works in source images and converts to a virtual page at the end. With chapters 0-9 and 10-24
// and image 12 on screen, the next target is 25, or none if the book has 25 images.
std::optional<int> ComicReadPageController::chapterTargetPage(bool next)
{
    const std::optional<ChapterPages> chapter = currentChapter();
    if (!chapter) {
        return std::nullopt;
    }
    const QStringList& originals = originalImagePaths();
    const int count = static_cast<int>(originals.size());
    int target = 0;
    if (next) {
        target = chapter->last + 1;
        if (target >= count) {
            return std::nullopt;
        }
    } else {
        if (chapter->first == 0) {
            return std::nullopt;
        }
        // Going back lands on the start of the previous chapter, not its end: from chapter 10-24,
        // image 9 is looked up and its chapter's first image, 0, is the target.
        target = ReaderChapterPages::fromKeys(chapter->first - 1, count, imageChapterKeys(originals)).first;
    }
    return originalImageToVirtual(target);
}

// ---- bookmarks -----------------------------------------------------------------------

void ComicReadPageController::refreshCurrentBookmarkPage()
{
    // Bookmarks are keyed by source image number as text, not by virtual page, because virtual
    // numbers shift when splitting or the blank first page changes.
    const int source = virtualToOriginalImage(lastRead);
    const QString key = QString::number(source);
    currentBookmarkPage.reset();
    for (const QVariantMap& row : bookmarks) {
        if (row.value(QStringLiteral("bookmark_cfi")).toString() == key) {
            currentBookmarkPage = source;
            return;
        }
    }
}

QCoro::Task<> ComicReadPageController::getBookmark(qint64 bookId)
{
    QPointer<ComicReadPageController> self(this);
    // A stream comic keeps its bookmarks in the stream tables. (Two awaits in one
    // conditional expression lose their result with g++ 12.)
    SqlRows rows;
    if (isStream) {
        rows = co_await ReaderMarkStore::bookmarks(true, bookId);
    } else {
        rows = co_await LocalOps::queryBookmark(bookId);
    }
    // The QPointer turns null if the controller was destroyed during the wait, so it is tested
    // before any member is touched.
    if (!self) {
        co_return;
    }
    QList<QVariantMap> loaded(rows.begin(), rows.end());
    bookmarks = loaded;
    if (closed_) {
        co_return;
    }
    // Bookmarks are listed by position in the book; the stable sort keeps the stored order of rows
    // with equal percent.
    std::stable_sort(loaded.begin(), loaded.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("percent")).toDouble() < b.value(QStringLiteral("percent")).toDouble();
    });
    bookmarks = loaded;
    refreshCurrentBookmarkPage();
    emit changed();
}

// Title and key are taken by value so that they live in the coroutine across the wait.
QCoro::Task<> ComicReadPageController::addBookmark(qint64 bookId, QString title, QString key, double percent)
{
    QPointer<ComicReadPageController> self(this);
    if (isStream) {
        co_await ReaderMarkStore::addBookmark(true, bookId, title, key, QString(), percent);
    } else {
        co_await LocalOps::insertBookmark(key, bookId, QString(), title, percent);
    }
    if (!self) {
        co_return;
    }
    // Reading the rows back refreshes the sorted list and the current mark and emits `changed`.
    co_await getBookmark(bookId);
}

QCoro::Task<> ComicReadPageController::removeBookmark(QString key, qint64 bookId)
{
    QPointer<ComicReadPageController> self(this);
    if (isStream) {
        co_await ReaderMarkStore::removeBookmark(true, bookId, key);
    } else {
        co_await LocalOps::deleteBookmark(bookId, key);
    }
    if (!self) {
        co_return;
    }
    co_await getBookmark(bookId);
}

QCoro::Task<> ComicReadPageController::toggleBookmark()
{
    QPointer<ComicReadPageController> self(this);
    if (!currentBookmarkPage) {
        const int source = virtualToOriginalImage(lastRead);
        // Set before the write is awaited, so a second toggle during the wait takes the removal
        // branch instead of adding the bookmark twice.
        currentBookmarkPage = source;
        const QString title = QFileInfo(originalImagePaths().value(source)).completeBaseName();
        // Stored on a 0 to 100 scale with two decimals: a slider value of 0.123456 becomes 12.35.
        const double percent = QString::number(progressSliderValue * 100.0, 'f', 2).toDouble();
        co_await addBookmark(book.bookId, title, QString::number(source), percent);
        co_return;
    }
    // Copied first, because the reload inside `removeBookmark` resets `currentBookmarkPage`.
    const int source = *currentBookmarkPage;
    co_await removeBookmark(QString::number(source), book.bookId);
    if (!self) {
        co_return;
    }
    currentBookmarkPage.reset();
    emit changed();
}
