#pragma once

#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <optional>
#include <vector>

struct PublicationSection;
class ReaderLayout;

namespace detail {

class LayoutBuilder;

// What the driver does to a pass's trimmed pages before the reader shows them: a section
// that is one image becomes one fitted page, vertical pages are turned back into page
// space, full columns are spread to their bottom edge, columns are mirrored for reading
// right to left, and with seamless chapters every column becomes a page of its own.
// Every walk over fragments keeps a stack of its own.
struct PageFinishing {
    // Turns the builder's rendered pages into the layout under the caller's settings.
    // `mode` is the resolved writing mode (none: horizontal), `rooted` that the pass
    // rendered a given element rather than the section.
    static std::shared_ptr<ReaderLayout> finish(LayoutBuilder& builder, const ReaderLayoutSettings& settings,
                                                const std::optional<QString>& mode, bool countOnly, bool rooted,
                                                const PublicationSection* section);

    // Copies of the first pages of a pass still running, finished as `finish` would finish
    // them, as a partial layout that owns none of the pass's painters or graphics; none
    // when the finished section might still change them (scrolled, rooted, counting, or
    // what shows so far is one image that may turn out to be the section's only one).
    static std::shared_ptr<ReaderLayout> early(LayoutBuilder& builder, const ReaderLayoutSettings& settings,
                                               const std::optional<QString>& mode, bool rooted,
                                               std::vector<ReaderLayoutPage> pages);

    // The section's only image, when nothing else shows on any page; an image under a
    // transform or one that is a note link never counts.
    static std::optional<ReaderImageFragment::Image> singleImage(const std::vector<ReaderLayoutPage>& pages);
    // The page that shows the image fitted and centred. `section` is the section's entry
    // in the publication, when there is one.
    static ReaderLayoutPage singleImagePage(const ReaderImageFragment::Image& image, const ReaderLayoutSettings& settings,
                                            const PublicationSection* section, bool vertical,
                                            const ReaderLayoutPage& backgroundOf);
    // Pages laid out on the quarter-turned settings, turned back onto `viewport`.
    static std::vector<ReaderLayoutPage> verticalPages(const std::vector<ReaderLayoutPage>& pages, QSizeF viewport,
                                                       bool leftToRight);
    // Spreads the lines of every full text column down to the content bottom.
    static void alignPageBottom(ReaderLayoutPage& page, const ReaderLayoutSettings& settings);
    // Column i moves to column count − 1 − i; fragments are clipped to their column.
    static void mirrorColumns(ReaderLayoutPage& page, const ReaderLayoutSettings& settings);
    // One page per column with content, each column moved into the place of the first.
    static std::vector<ReaderLayoutPage> pagePerColumn(const std::vector<ReaderLayoutPage>& pages,
                                                       const ReaderLayoutSettings& settings);

    // The scrolled flow: the builder's one page, its flow ending at `flowEnd`, as one
    // continuous page of the caller's settings.
    // `builderHeight` is the content height the builder laid out against; `length` and
    // `extent` receive the page's length along the axis and its content's.
    static ReaderLayoutPage continuousPage(const ReaderLayoutPage& flow, double flowEnd, double builderHeight,
                                           const ReaderLayoutSettings& settings, bool vertical, bool leftToRight,
                                           double& length, double& extent);

    // Column i's x range over the full page height.
    static QRectF columnRect(const ReaderLayoutSettings& settings, int column);
    static bool overlapsStrictly(const QRectF& bounds, const QRectF& rect);
};

} // namespace detail
