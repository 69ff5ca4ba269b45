/*
 * Takes the pages a builder has laid out down one of several routes to a finished layout: a lone
 * image page, one continuous page for the scrolled flow, pages turned for vertical writing, or
 * horizontal pages whose columns are bottom-aligned and then mirrored or split. `finish` and
 * `early` share the paged routes in the same order, but `finish` rewrites the builder's own page
 * list while `early` works on the copy it is handed. Fragments are moved, clipped or turned by
 * wrapping them in another fragment, not by changing them. Bottom alignment has to run before the
 * column steps, because it looks for bare text fragments and those steps wrap them.
 */
#include "reader_core/src/layout/page_layout/page_finishing.h"

#include "reader_core/src/layout/page_layout/counted_text_fragment.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/publication/publication_section.h"

#include <algorithm>

namespace detail {

namespace {

// QChar::isSpace is false for U+FEFF, so it is tested by itself; a line holding just that
// character counts as blank.
bool isWhiteSpace(QChar c) { return c.isSpace() || c == u'\uFEFF'; }

// Whether a line shows anything but placeholders and white space.
bool showsText(const ReaderTextFragment& line)
{
    const QString& value = line.text().text();
    // The range is clamped to the text at both ends, so a negative start or an end past the text
    // reads nothing outside it, and an empty range shows no text.
    for (int i = std::max(line.start(), 0); i < std::min(line.end(), int(value.size())); ++i) {
        if (value[i] != u'\uFFFC' && !isWhiteSpace(value[i])) {
            return true;
        }
    }
    return false;
}

// The clip is given where the fragment stands before the move: the inner wrapper cuts, the outer
// one shifts what is left. Callers therefore pass the source column's rectangle, not the target's.
ReaderPaintFragmentPtr clippedIn(const ReaderPaintFragmentPtr& fragment, const QRectF& clip, QPointF offset)
{
    return std::make_shared<ReaderGroupFragment>(
        std::vector<ReaderPaintFragmentPtr>{std::make_shared<ReaderClippedFragment>(fragment, clip)}, offset);
}

} // namespace

std::shared_ptr<ReaderLayout> PageFinishing::finish(LayoutBuilder& builder, const ReaderLayoutSettings& settings,
                                                   const std::optional<QString>& mode, bool countOnly, bool rooted,
                                                   const PublicationSection* section)
{
    const bool vertical = builder.vertical();
    const bool lr = builder.verticalLr();
    const bool scrolled = settings.flowMode == u"scrolled";
    const QString writingMode = mode.value_or(QStringLiteral("horizontal-tb"));
    builder.trim();
    // A reference into the builder: clearing or replacing `pages` below changes what
    // `builder.finish` then works from, so each route sets it before that call.
    std::vector<ReaderLayoutPage>& pages = builder.pages();
    // Vertical sections look for a lone image even when `singleImagePages` is off. A rooted pass
    // rendered one element, so a lone image there says nothing about the whole section.
    if ((settings.singleImagePages || vertical) && !rooted) {
        if (const auto image = singleImage(pages)) {
            // Built before the list is cleared, since it copies the background from the first
            // page. An image was found, so there is a first page.
            ReaderLayoutPage page = singleImagePage(*image, settings, section, vertical, pages.front());
            pages.clear();
            pages.push_back(page);
            auto layout = builder.finish(writingMode, settings);
            if (scrolled) {
                // In the scrolled flow the same page serves twice, as the entry in the page list
                // and as the continuous page; hence the copy above and the move here.
                layout->setContinuousPage(std::move(page), vertical, vertical && !lr);
            }
            return layout;
        }
    }
    if (scrolled) {
        double length = 0;
        double extent = 0;
        // Reads just the first page, as the scrolled flow is laid out on one, and must come before
        // the clear. Unlike the lone image route, the builder then finishes with an empty page
        // list.
        ReaderLayoutPage page = continuousPage(pages.front(), builder.y(), builder.settings().contentHeight(), settings,
                                               vertical, lr, length, extent);
        pages.clear();
        auto layout = builder.finish(writingMode, settings);
        layout->setContinuousPage(std::move(page), vertical, vertical && !lr, extent);
        layout->addScrollWindows(length);
        return layout;
    }
    if (vertical) {
        pages = verticalPages(pages, settings.viewport, lr);
        return builder.finish(writingMode, settings);
    }
    // Alignment shifts lines inside their column and adds or drops no page, so a count-only pass
    // goes without it.
    if (settings.bottomAlign && !rooted && !countOnly) {
        for (ReaderLayoutPage& page : pages) {
            alignPageBottom(page, settings);
        }
    }
    // Three cases return here: one column, where there is nothing to mirror or split; several
    // columns read left to right, kept as they are; and several read right to left, which are
    // mirrored. Only seamless chapters with more than one column go on to be split.
    if (!settings.seamlessChapters || settings.columns == 1) {
        if (!settings.seamlessChapters && settings.readDirection == u"rtl" && settings.columns > 1) {
            for (ReaderLayoutPage& page : pages) {
                mirrorColumns(page, settings);
            }
        }
        return builder.finish(writingMode, settings);
    }
    pages = pagePerColumn(pages, settings);
    return builder.finish(QStringLiteral("horizontal-tb"), settings);
}

std::shared_ptr<ReaderLayout> PageFinishing::early(LayoutBuilder& builder, const ReaderLayoutSettings& settings,
                                                  const std::optional<QString>& mode, bool rooted,
                                                  std::vector<ReaderLayoutPage> pages)
{
    if (rooted || settings.flowMode == u"scrolled" || pages.empty()) {
        return nullptr;
    }
    // As trim: empty pages at the end go, since the section's end may drop them too.
    while (!pages.empty() && !pages.back().hasContent()) {
        pages.pop_back();
    }
    // Asked after the blank tail is gone, so a pass that has shown nothing yet also gives no early
    // layout. A lone image is refused because `finish` would replace these pages with the fitted
    // one.
    if (pages.empty() || ((settings.singleImagePages || builder.vertical()) && singleImage(pages))) {
        return nullptr;
    }
    QString writingMode = mode.value_or(QStringLiteral("horizontal-tb"));
    if (builder.vertical()) {
        pages = verticalPages(pages, settings.viewport, builder.verticalLr());
    } else {
        if (settings.bottomAlign) {
            for (ReaderLayoutPage& page : pages) {
                alignPageBottom(page, settings);
            }
        }
        if (!settings.seamlessChapters || settings.columns == 1) {
            if (!settings.seamlessChapters && settings.readDirection == u"rtl" && settings.columns > 1) {
                for (ReaderLayoutPage& page : pages) {
                    mirrorColumns(page, settings);
                }
            }
        } else {
            pages = pagePerColumn(pages, settings);
            writingMode = QStringLiteral("horizontal-tb");
        }
    }
    return builder.partialLayout(std::move(pages), writingMode, settings);
}

// Edges that merely touch do not overlap: a fragment ending at x = 300 stays out of a column
// starting at 300. A fragment of no width lying inside the rectangle does overlap, where
// QRectF::intersects would say it does not.
bool PageFinishing::overlapsStrictly(const QRectF& bounds, const QRectF& rect)
{
    return bounds.right() > rect.left() && rect.right() > bounds.left() && bounds.bottom() > rect.top()
        && rect.bottom() > bounds.top();
}

QRectF PageFinishing::columnRect(const ReaderLayoutSettings& settings, int column)
{
    // With a left padding of 40, a content width of 300 and a gap of 20, column 1 runs from 40 +
    // 320 = 360 to 660. Top and bottom padding are not cut off.
    const double cw = settings.contentWidth();
    return QRectF(settings.padding.left() + column * (cw + settings.columnGap), 0, cw, settings.viewport.height());
}

std::optional<ReaderImageFragment::Image> PageFinishing::singleImage(const std::vector<ReaderLayoutPage>& pages)
{
    std::vector<ReaderImageFragment::Image> images;
    bool other = false;
    bool transformed = false;
    std::vector<const ReaderPaintFragment*> pending;
    for (const ReaderLayoutPage& page : pages) {
        if (other || transformed || images.size() > 1) {
            break;  // the answer is none: a long section's other pages need no look
        }
        // Pushed in reverse so that the stack gives the fragments back in page order; the children
        // of a group are pushed the same way.
        for (auto it = page.fragments.rbegin(); it != page.fragments.rend(); ++it) {
            pending.push_back(it->get());
        }
        while (!pending.empty() && !other && !transformed && images.size() <= 1) {
            const ReaderPaintFragment* fragment = pending.back();
            pending.pop_back();
            if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(fragment)) {
                pending.push_back(&clipped->child());
            } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
                for (auto child = group->children().rbegin(); child != group->children().rend(); ++child) {
                    pending.push_back(child->get());
                }
            } else if (dynamic_cast<const ReaderTransformFragment*>(fragment)) {
                transformed = true;
            } else if (const auto* image = dynamic_cast<const ReaderImageFragment*>(fragment)) {
                images.push_back(image->image());
                other = other || image->image().footnoteNode != nullptr;
            } else if (const auto* line = dynamic_cast<const ReaderTextFragment*>(fragment)) {
                other = other || showsText(*line);
                // The objects belong to the whole text, while a line covers just `start` up to but
                // not including `end`. Without the range test, an image in a paragraph of three
                // lines would be found three times and no longer count as the only one.
                for (const InlineObject& object : line->text().objects()) {
                    if (object.index < line->start() || object.index >= line->end()) {
                        continue;
                    }
                    // An object with nothing to draw as an image, or one that carries a note,
                    // counts as other content and rules out the lone image page.
                    if (!object.graphic || object.footnoteNode) {
                        other = true;
                        continue;
                    }
                    ReaderImageFragment::Image found{object.graphic, QRectF(QPointF(0, 0), object.size),
                                                     SourceRange(object.start.value(), object.end.value())};
                    found.href = object.href;
                    found.cornerRadius = object.cornerRadius;
                    images.push_back(std::move(found));
                }
            } else if (const auto* counted = dynamic_cast<const CountedTextFragment*>(fragment)) {
                other = other || counted->hasText();
            }
        }
        pending.clear();
    }
    if (other || transformed || images.size() != 1) {
        return std::nullopt;
    }
    return images.front();
}

ReaderLayoutPage PageFinishing::singleImagePage(const ReaderImageFragment::Image& image,
                                                const ReaderLayoutSettings& settings, const PublicationSection* section,
                                                bool vertical, const ReaderLayoutPage& backgroundOf)
{
    const bool scrolled = settings.flowMode == u"scrolled";
    // Full bleed gives the image the whole page area; otherwise it gets the area of a single
    // column.
    const bool fullBleed = vertical || settings.columns == 1 || scrolled
        || (section && section->properties.contains(QStringLiteral("rendition:page-spread-center")));
    // With seamless chapters the place is column 0, as `pagePerColumn` would have left it, since
    // this page skips that step. Otherwise reading right to left starts in the rightmost column:
    // with two columns, column 1.
    const int column = fullBleed || settings.seamlessChapters ? 0
        : settings.readDirection == u"rtl"                    ? settings.columns - 1
                                                              : 0;
    QRectF area = settings.pageArea(column, fullBleed ? 1 : settings.columns);
    if (scrolled) {
        area = area.intersected(QRectF(QPointF(0, 0), settings.viewport).marginsRemoved(settings.safeArea));
    }
    const QSizeF size = image.graphic ? image.graphic->size() : QSizeF();
    // An image without a graphic or with an empty size, or an empty area, keeps this rectangle of
    // no size at the centre; the test below also keeps such sizes out of the scaling.
    QRectF fitted(area.center(), QSizeF(0, 0));
    if (size.width() > 0 && size.height() > 0 && area.width() > 0 && area.height() > 0) {
        // Scales up as well as down: a 400 × 200 image in a 300 × 600 area becomes 300 × 150, with
        // 225 free above and below.
        const QSizeF scaled = size.scaled(area.size(), Qt::KeepAspectRatio);
        fitted = QRectF(area.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
    }
    ReaderLayoutPage page(settings.viewport, backgroundOf.backgroundColor);
    page.backgrounds = backgroundOf.backgrounds;
    page.fullBleed = fullBleed;
    ReaderImageFragment::Image shown{image.graphic, fitted, image.source};
    shown.href = image.href;
    shown.cornerRadius = image.cornerRadius;
    page.fragments.push_back(std::make_shared<ReaderImageFragment>(std::move(shown)));
    // The image as it was found is kept beside the fitted one, with its own rectangle.
    page.singleImage = std::make_shared<ReaderImageFragment>(image);
    return page;
}

ReaderLayoutPage PageFinishing::continuousPage(const ReaderLayoutPage& flow, double flowEnd, double builderHeight,
                                              const ReaderLayoutSettings& settings, bool vertical, bool leftToRight,
                                              double& length, double& extent)
{
    // A fragment may reach below the point where the flow ended, so the content's end is the
    // larger of the two.
    double m = flowEnd;
    for (const auto& fragment : flow.fragments) {
        m = std::max(m, fragment->bounds().bottom());
    }
    // A short flow still fills the builder's height. With the flow ending at 500, a fragment
    // reaching 520 and a builder height of 800, `extent` is 520 and `length` 800; padding of 40
    // above and below makes a horizontal page 880 tall, but neither result includes it.
    const double b = std::max(m, builderHeight);
    const QMarginsF& p = settings.padding;
    const QSizeF size = vertical ? QSizeF(b + p.left() + p.right(), settings.viewport.height())
                                 : QSizeF(settings.viewport.width(), b + p.top() + p.bottom());
    ReaderLayoutPage page(size, flow.backgroundColor);
    page.backgrounds = flow.backgrounds;
    page.fragments.reserve(flow.fragments.size());
    for (ReaderPaintFragmentPtr fragment : flow.fragments) {
        // Turned against the unpadded length first and shifted by the padding afterwards, so the
        // padding applies to the page as shown, not to the turned flow.
        if (vertical) {
            fragment = std::make_shared<ReaderVerticalFragment>(fragment, b, leftToRight);
        }
        page.fragments.push_back(std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{fragment},
                                                                       QPointF(p.left(), p.top())));
    }
    length = b;
    extent = m;
    return page;
}

std::vector<ReaderLayoutPage> PageFinishing::verticalPages(const std::vector<ReaderLayoutPage>& pages, QSizeF viewport,
                                                           bool leftToRight)
{
    std::vector<ReaderLayoutPage> out;
    out.reserve(pages.size());
    for (const ReaderLayoutPage& page : pages) {
        ReaderLayoutPage& turned = out.emplace_back(viewport, page.backgroundColor);
        turned.backgrounds = page.backgrounds;
        turned.fragments.reserve(page.fragments.size());
        for (const auto& fragment : page.fragments) {
            // Turned against the full viewport width with no shift by the padding, unlike
            // `continuousPage`. Each page gives exactly one page, blank ones included.
            turned.fragments.push_back(std::make_shared<ReaderVerticalFragment>(fragment, viewport.width(), leftToRight));
        }
    }
    return out;
}

void PageFinishing::alignPageBottom(ReaderLayoutPage& page, const ReaderLayoutSettings& settings)
{
    const double top = settings.padding.top();
    const double bottom = settings.viewport.height() - settings.padding.bottom();
    for (int column = 0; column < settings.columns; ++column) {
        const QRectF rect = columnRect(settings, column);
        const QRectF area(QPointF(rect.left(), top), QPointF(rect.right(), bottom));
        std::vector<size_t> lines;
        bool leave = false;
        for (size_t i = 0; i < page.fragments.size() && !leave; ++i) {
            const ReaderPaintFragment& fragment = *page.fragments[i];
            const QRectF b = fragment.bounds();
            if (!overlapsStrictly(b, area)) {
                continue;
            }
            const auto* line = dynamic_cast<const ReaderTextFragment*>(&fragment);
            // One fragment that is not a text line, a line that sticks out of the column, or an
            // inline object other than a space glyph leaves the whole column as it is. The 0.01
            // allows for rounding.
            leave = !line || b.left() < rect.left() - 0.01 || b.right() > rect.right() + 0.01
                || std::any_of(line->text().objects().begin(), line->text().objects().end(),
                               [](const InlineObject& object) { return !object.spaceGlyph; });
            lines.push_back(i);
        }
        if (leave || lines.size() < 2) {
            continue;
        }
        // Page order need not be top to bottom, and the gaps are counted between neighbours.
        // Indexes are sorted rather than pointers because the slots are replaced below.
        std::stable_sort(lines.begin(), lines.end(), [&](size_t a, size_t b) {
            return page.fragments[a]->bounds().top() < page.fragments[b]->bounds().top();
        });
        double h = std::numeric_limits<double>::infinity();
        for (size_t i : lines) {
            h = std::min(h, page.fragments[i]->bounds().height());
        }
        const double free = bottom - page.fragments[lines.back()]->bounds().bottom();
        const double gaps = double(lines.size() - 1);
        bool overlapping = false;
        for (size_t k = 0; k + 1 < lines.size(); ++k) {
            overlapping = overlapping
                || page.fragments[lines[k]]->bounds().bottom() > page.fragments[lines[k + 1]]->bounds().top() + 0.01;
        }
        if (free <= 0.01 || free > h || free / gaps > 0.2 * h || page.fragments[lines.front()]->bounds().top() < top - 0.01
            || overlapping) {
            continue;
        }
        const double g = free / gaps;
        // The first line stays and line k moves by k gaps, so the last one lands on the bottom
        // edge: 12 free over four gaps moves the lines by 3, 6, 9 and 12. The moved lines are now
        // groups, so a second run would leave this column alone.
        for (size_t k = 1; k < lines.size(); ++k) {
            ReaderPaintFragmentPtr& slot = page.fragments[lines[k]];
            slot = std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{slot}, QPointF(0, double(k) * g));
        }
    }
}

void PageFinishing::mirrorColumns(ReaderLayoutPage& page, const ReaderLayoutSettings& settings)
{
    const std::vector<ReaderPaintFragmentPtr> copy = std::move(page.fragments);
    page.fragments.clear();
    const double step = settings.contentWidth() + settings.columnGap;
    for (int column = 0; column < settings.columns; ++column) {
        const QRectF rect = columnRect(settings, column);
        // With three columns and a step of 320, column 0 moves by 640, column 1 stays and column 2
        // moves by −640.
        const QPointF offset((settings.columns - 1 - 2 * column) * step, 0);
        for (const auto& fragment : copy) {
            // A fragment across two columns is added once for each, cut to that column's part; one
            // that overlaps no column is dropped.
            if (overlapsStrictly(fragment->bounds(), rect)) {
                page.fragments.push_back(clippedIn(fragment, rect, offset));
            }
        }
    }
}

std::vector<ReaderLayoutPage> PageFinishing::pagePerColumn(const std::vector<ReaderLayoutPage>& pages,
                                                           const ReaderLayoutSettings& settings)
{
    std::vector<ReaderLayoutPage> out;
    const double step = settings.contentWidth() + settings.columnGap;
    for (const ReaderLayoutPage& page : pages) {
        const bool shows = std::any_of(page.fragments.begin(), page.fragments.end(),
                                       [](const ReaderPaintFragmentPtr& f) { return ReaderLayoutPage::hasContent(*f); });
        // When no fragment shows content but the page still counts as having some, it is kept
        // whole and once, not split by column; otherwise it is dropped.
        if (!shows) {
            if (page.hasContent()) {
                out.push_back(page);
            }
            continue;
        }
        for (int column = 0; column < settings.columns; ++column) {
            const QRectF rect = columnRect(settings, column);
            ReaderLayoutPage split(settings.viewport, page.backgroundColor);
            split.backgrounds = page.backgrounds;
            bool content = false;
            for (const auto& fragment : page.fragments) {
                if (overlapsStrictly(fragment->bounds(), rect)) {
                    split.fragments.push_back(clippedIn(fragment, rect, QPointF(-column * step, 0)));
                    content = content || ReaderLayoutPage::hasContent(*split.fragments.back());
                }
            }
            // A column without content makes no page, so two pages of two columns with the last
            // column blank become three pages.
            if (content) {
                out.push_back(std::move(split));
            }
        }
    }
    // The result holds at least one page, a blank one if nothing showed.
    if (out.empty()) {
        out.emplace_back(settings.viewport);
    }
    return out;
}

} // namespace detail
