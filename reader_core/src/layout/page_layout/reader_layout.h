#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <QList>
#include <QMarginsF>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ReaderAssets;
class ReaderTextPainter;

// The pages of one laid-out section. It owns the text painters its fragments paint with
// and holds one retain on each graphic; whoever drops it disposes it first.
class ReaderLayout {
public:
    ReaderLayout(ReaderDocumentPtr document, ReaderLayoutSettings settings, std::vector<ReaderLayoutPage> pages,
                 std::vector<std::shared_ptr<ReaderTextPainter>> painters, QList<ReaderGraphicPtr> graphics,
                 std::shared_ptr<ReaderAssets> assets, QStringList warnings,
                 QString writingMode = QStringLiteral("horizontal-tb"));
    ~ReaderLayout();
    ReaderLayout(const ReaderLayout&) = delete;
    ReaderLayout& operator=(const ReaderLayout&) = delete;

    const ReaderDocument& document() const { return *document_; }
    const ReaderLayoutSettings& settings() const { return settings_; }
    const std::vector<ReaderLayoutPage>& pages() const { return pages_; }
    const QList<ReaderGraphicPtr>& graphics() const { return graphics_; }
    const QStringList& warnings() const { return warnings_; }
    const QString& writingMode() const { return writingMode_; }
    bool isVertical() const;
    bool disposed() const { return disposed_; }
    int painterCount() const { return int(painters_.size()); }
    // The first pages of a section still being laid out, handed over early: they are the
    // whole layout's first pages, but its count, and anything after, are not known yet.
    bool partial() const { return partial_; }
    void markPartial() { partial_ = true; }

    // One count of reader pages per page: 0 for an empty page in seamless chapters.
    std::vector<int> pageSpans() const;
    // That count for one page (pageSpansInSteps asks for them a few at a time).
    int pageSpan(std::size_t page) const;
    // ArgumentError "Location belongs to another section" for a point of another document.
    int pageFor(const SourcePoint& point) const;
    // Disposes the painters and releases the graphics, once. Without `painters` they are
    // left to the partial layouts made of the same pass, which still paint with them.
    void dispose(bool painters = true);
    // For the last owner only: disposes and frees up to `steps` more of the layout (one
    // page, or a few painters or fragments, per step) and answers whether anything is
    // left. A long section, hundreds of megabytes of small objects, is let go of in slices
    // this way while the event loop turns between them.
    bool releaseSome(int steps);

    // The scrolled flow (reader_layout_scroll.cpp): the section as one continuous page,
    // with `pages` its windows of one viewport each. Vertical text scrolls along x, from
    // the right end for vertical-rl.
    const std::optional<ReaderLayoutPage>& continuousPage() const { return continuousPage_; }
    bool horizontalScroll() const { return horizontalScroll_; }
    bool reverseScroll() const { return reverseScroll_; }
    std::optional<double> continuousContentLength() const { return continuousContentLength_; }
    void setContinuousPage(ReaderLayoutPage page, bool horizontalScroll, bool reverseScroll,
                           std::optional<double> contentLength = std::nullopt);
    // Appends the windows that cover `length` along the axis, at least one. StateError
    // when their count is not finite.
    void addScrollWindows(double length);
    // Zero for a full-bleed continuous page, else the padding.
    QMarginsF insets() const;
    double scrollLength() const;
    double scrollViewport() const;
    double maxScrollOffset() const;
    // How long the section is when sections scroll end to end. StateError without a
    // continuous page.
    double seamlessScrollLength() const;
    // The part of the continuous page at `offset`; a tile is cut to what is left and
    // drawn from its own origin, without background. StateError without a continuous page.
    ReaderLayoutPage scrollWindow(double offset, bool tile = false) const;
    // The offset that brings the point's line to the start of the viewport.
    double scrollOffsetFor(const SourcePoint& point) const;

private:
    ReaderDocumentPtr document_;
    ReaderLayoutSettings settings_;
    std::vector<ReaderLayoutPage> pages_;
    std::vector<std::shared_ptr<ReaderTextPainter>> painters_;
    QList<ReaderGraphicPtr> graphics_;
    std::shared_ptr<ReaderAssets> assets_;
    QStringList warnings_;
    QString writingMode_;
    std::optional<ReaderLayoutPage> continuousPage_;
    bool horizontalScroll_ = false;
    bool reverseScroll_ = false;
    std::optional<double> continuousContentLength_;
    bool disposed_ = false;
    bool partial_ = false;
    std::size_t disposedPainters_ = 0;  // painters releaseSome has disposed so far
    // Per page, what its fragments cover of the section, made by the first pageFor: a jump
    // looks into only the pages whose span holds the point, not at every fragment.
    struct PageReach {
        std::optional<SourcePoint> first;  // the earliest start of a range the page shows
        std::optional<SourcePoint> last;   // the latest end of one
        std::optional<SourcePoint> end;    // the end of the page's source
    };
    mutable std::mutex reachLock_;
    mutable std::vector<PageReach> reach_;
};
