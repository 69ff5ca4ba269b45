#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ComicReadPageController;

// Keeps the pictures around the reading position decoded ahead of need in the shared
// `DecodedImageCache`, at the widths the page items will ask for, so a turn finds its page
// already decoded. The decodes run on the image workers (a bounded pool), and the estimated
// decoded bytes of one precache stay within half the cache's budget: the pages on screen
// keep the other half, and a precache never evicts what it just decoded. UI thread only.
class ComicPagePrecache : public QObject {
    Q_OBJECT
public:
    explicit ComicPagePrecache(ComicReadPageController* controller, QObject* parent = nullptr);

    // The page area in physical pixels, for the width before any page was laid out.
    std::function<QSize()> viewportPixels;

    // The images around the current one: the current image, then +1, -1, +2, -2 ... up to
    // the radius (4 for the curl style, 2 otherwise), each once.
    QList<int> imagesAroundCurrentPage() const;
    // Virtual pages to their images, without pages outside the book, the blank page in
    // front of a solo first page, and duplicates.
    QList<int> imagesOfVirtualPages(const QList<int>& pages) const;
    // The pages a smooth turn forward or back lands on.
    QList<int> smoothTurnTargetVirtualPages(bool forward) const;
    // The pager positions around `position` (a page, or a spread in two-page view) as pages.
    QList<int> pagerNeighbourPages(int position) const;
    // The controller's page width, or the viewport's before a page was laid out.
    int precacheWidth() const;
    int widthFor(int image, int width) const;
    // Decoded bytes of the image at the width, from its known size; 0 when unknown.
    qsizetype estimatedBytes(int image, int width) const;

    QCoro::Task<> precacheAroundCurrentPage();
    // On every pager move; runs again for a new position, or always when forced.
    void precachePageViewAroundPosition(std::optional<int> pagerPosition, bool force = false);
    QCoro::Task<> precacheVirtualPages(QList<int> pages);
    QCoro::Task<> precacheSmoothTurnTarget(bool forward);
    // The images at their widths, in order, while the estimate stays within the budget.
    QCoro::Task<> precacheImages(QList<int> images);

    bool isSmoothTurnPrecacheRunning() const { return smoothTurnRunning_; }
    std::optional<int> lastPrecachedPagePosition() const { return lastPosition_; }
    // Images the last precache chose (after the budget), for tests and the benchmark.
    const QList<int>& lastPrecached() const { return lastPrecached_; }

private:
    QPointer<ComicReadPageController> controller_;
    std::optional<int> lastPosition_;
    bool smoothTurnRunning_ = false;
    QList<int> lastPrecached_;
};
