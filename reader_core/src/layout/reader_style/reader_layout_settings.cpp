/*
 * Derives page geometry, the CSS environment and the underline shift from one settings value, and
 * decides whether two values paginate alike.
 */
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <algorithm>
#include <tuple>

namespace {

auto sizeKey(const QSizeF& size)
{
    // QSizeF and QMarginsF compare fuzzily with `==`; as tuples of doubles they compare exactly.
    return std::make_tuple(size.width(), size.height());
}

auto insetsKey(const QMarginsF& insets)
{
    return std::make_tuple(insets.left(), insets.top(), insets.right(), insets.bottom());
}

// A field that can move a line must be listed here, or `hasSamePaginationAs` calls two different
// layouts equal.
auto paginationKey(const ReaderLayoutSettings& s)
{
    return std::make_tuple(sizeKey(s.viewport), insetsKey(s.padding), s.fontSize, s.lineHeight, s.paragraphSpacing,
                           s.letterSpacing, s.textIndent, s.fontWeight, s.fontFamily, s.coverStyle, s.coverFont,
                           s.isDark, s.writingMode, s.readDirection, s.declaredDirection, s.chineseConversion,
                           s.removeBlankLines, s.reflowParagraphs, s.txtTitleScale, s.txtTitleCentered,
                           s.txtTitleBold, ReaderTextRule::effectSignature(s.textRules, true), s.flowMode, s.columns,
                           s.columnGap, s.seamlessChapters, insetsKey(s.safeArea), s.singleImagePages);
}

} // namespace

double ReaderLayoutSettings::contentWidth() const
{
    // Needs `columns` of at least 1. With a viewport 800 wide, padding 20 on both sides and two
    // columns 32 apart: (800 - 40 - 32) / 2 = 364.
    return (viewport.width() - padding.left() - padding.right() - columnGap * (columns - 1)) / columns;
}

double ReaderLayoutSettings::contentHeight() const
{
    return viewport.height() - padding.top() - padding.bottom();
}

QRectF ReaderLayoutSettings::pageArea(int column, int count) const
{
    // This width comes from `columns`, so `count` has to equal it for the areas to meet and fill
    // the page. In the example of `contentWidth`, column 0 ends at 20 + 396 - 16 = 400, where
    // column 1 begins.
    const double w = contentWidth();
    const double g = columnGap;
    const double left = column == 0 ? 0 : padding.left() + column * (w + g) - g / 2;
    const double right = column == count - 1 ? viewport.width() : padding.left() + (column + 1) * (w + g) - g / 2;
    return QRectF(QPointF(left, 0), QPointF(right, viewport.height()));
}

CssEnvironment ReaderLayoutSettings::environment() const
{
    CssEnvironment environment;
    environment.width = viewport.width();
    environment.height = viewport.height();
    environment.fontSize = fontSize;
    environment.dark = isDark;
    return environment;
}

double ReaderLayoutSettings::underlinePaintOffset() const
{
    if (globalUnderline == u"solid" || globalUnderline == u"dashed" || globalUnderline == u"wavy") {
        // An offset of 6 gives 4 and a negative one gives 0; with an unlisted underline style the
        // offset has no effect.
        return std::clamp(globalUnderlineOffset, 0.0, 4.0);
    }
    return 0;
}

bool ReaderLayoutSettings::hasSamePaginationAs(const ReaderLayoutSettings& other) const
{
    return paginationKey(*this) == paginationKey(other);
}
