/*
 * Turns a CSS transform into a matrix and applies it to the paint fragments a block has already
 * produced. The fragments are split by page and column, and each part gets its own box, pivot and
 * matrix. A part is then wrapped in a group inside a transform fragment, which takes the place of
 * the originals on the page. An unsupported value leaves the fragments as they were and adds a
 * warning.
 */
#include "reader_core/src/layout/page_layout/block_transform.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace detail {

namespace {

std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// A scale factor: a number, or a percentage of one.
std::optional<double> factor(const QString& text)
{
    // For example, 150% gives 1.5.
    if (text.endsWith(u'%')) {
        const auto percent = number(text.chopped(1));
        return percent ? std::optional(*percent / 100) : std::nullopt;
    }
    return number(text);
}

// A length that does not resolve counts as 0 and does not make the transform unsupported.
double lengthOf(const QString& text, const CssEnvironment& environment, double em, double reference)
{
    const auto resolved = CssLength::resolve(QStringView(text), environment, em, reference);
    return resolved && std::isfinite(*resolved) ? *resolved : 0;
}

QMatrix4x4 translation(double x, double y)
{
    QMatrix4x4 out;
    out(0, 3) = float(x);
    out(1, 3) = float(y);
    return out;
}

} // namespace

// Returns radians: 90deg is 90 * pi / 180, about 1.571, and 0.25turn gives the same. Text that is
// no number gives 0, so a rotation by it changes nothing.
double BlockTransform::angle(QString text)
{
    double unit = 1;
    if (text.endsWith(QLatin1String("deg"))) {
        text.chop(3);
        unit = std::numbers::pi / 180;
    } else if (text.endsWith(QLatin1String("turn"))) {
        text.chop(4);
        unit = 2 * std::numbers::pi;
    } else {
        text.remove(QStringLiteral("rad"));
    }
    return number(text).value_or(0) * unit;
}

std::optional<QMatrix4x4> BlockTransform::parse(const QString& value, const CssEnvironment& environment, double em,
                                                QSizeF box)
{
    // Arguments cannot contain parentheses. In `translate(calc(1px + 2px))` the match is therefore
    // the inner `calc`, an unknown name that makes the whole value unsupported.
    static const QRegularExpression function(QStringLiteral("([A-Za-z0-9]+)\\(([^()]*)\\)"));
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QMatrix4x4 m;
    bool supported = true;
    for (auto it = function.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1).toLower();
        const QStringList args = match.captured(2).trimmed().split(separators, Qt::SkipEmptyParts);
        const auto arg = [&](qsizetype i) { return i < args.size() ? args[i] : QString(); };
        // Horizontal lengths refer to the box width, vertical ones to its height: in a box of 400
        // by 600, `translate(50%, 10%)` moves by 200 and 60.
        const auto x = [&](qsizetype i) { return lengthOf(arg(i), environment, em, box.width()); };
        const auto y = [&](qsizetype i) { return lengthOf(arg(i), environment, em, box.height()); };
        QMatrix4x4 f;
        bool ok = true;
        if (name == u"rotate" || name == u"rotatez") {
            // As y grows downwards here, a positive angle turns clockwise: 90deg takes the point
            // (1, 0) to (0, 1).
            const double a = angle(arg(0));
            f(0, 0) = float(std::cos(a));
            f(0, 1) = float(-std::sin(a));
            f(1, 0) = float(std::sin(a));
            f(1, 1) = float(std::cos(a));
        } else if (name == u"translate") {
            f = translation(x(0), args.size() > 1 ? y(1) : 0);
        } else if (name == u"translatex") {
            f = translation(x(0), 0);
        } else if (name == u"translatey") {
            f = translation(0, y(0));
        } else if (name == u"scale" || name == u"scalex" || name == u"scaley") {
            const auto first = factor(arg(0));
            // A single factor serves both axes, so `scale(2)` gives 2 and 2. For `scaley(2)` the
            // first factor is also the second, and x stays at 1.
            const auto second = args.size() > 1 && name == u"scale" ? factor(arg(1)) : first;
            ok = first && second;
            if (ok) {
                f(0, 0) = float(name == u"scaley" ? 1 : *first);
                f(1, 1) = float(name == u"scalex" ? 1 : *second);
            }
        } else if (name == u"skewx") {
            // With 45deg the tangent is 1, so each point moves right by its own y.
            f(0, 1) = float(std::tan(angle(arg(0))));
        } else if (name == u"skewy") {
            f(1, 0) = float(std::tan(angle(arg(0))));
        } else if (name == u"matrix" && args.size() == 6) {
            std::array<double, 6> entries{};
            for (size_t i = 0; i < entries.size() && ok; ++i) {
                const auto entry = number(args[qsizetype(i)]);
                ok = entry.has_value();
                entries[i] = entry.value_or(0);
            }
            // CSS lists the six values column by column, with the shift last: `matrix(1, 0, 0, 1,
            // 20, 30)` moves by 20 and 30.
            f(0, 0) = float(entries[0]);
            f(1, 0) = float(entries[1]);
            f(0, 1) = float(entries[2]);
            f(1, 1) = float(entries[3]);
            f(0, 3) = float(entries[4]);
            f(1, 3) = float(entries[5]);
        } else {
            ok = false;
        }
        supported = supported && ok;
        // Multiplying on the right applies the last function to a point first. With
        // `translate(10px) scale(2)`, x = 5 becomes 10 and then 20; the other order would give 30.
        m = m * f;
    }
    // Factors past what the matrix holds (scale(1e30) scale(1e30)) are no transform either.
    const float* entries = m.constData();
    if (!supported || !std::all_of(entries, entries + 16, [](float entry) { return std::isfinite(entry); })) {
        return std::nullopt;
    }
    return m;
}

// The result is relative to the top left corner of the box. Missing words default to 50%, so
// `bottom` in a box of 400 by 600 gives (200, 600).
QPointF BlockTransform::origin(const std::optional<QString>& value, const CssEnvironment& environment, double em, QSizeF box)
{
    const QStringList words = splitCssWords(value.value_or(QStringLiteral("50% 50%")));
    const QString a = words.value(0, QStringLiteral("50%"));
    const QString b = words.value(1, QStringLiteral("50%"));
    // Keywords may come in either order: `top left` and `center left` have the vertical word
    // first, so the two are exchanged.
    const bool swapped = a == u"top" || a == u"bottom" || b == u"left" || b == u"right";
    const auto along = [&](const QString& word, double extent) {
        if (word == u"left" || word == u"top") {
            return 0.0;
        }
        if (word == u"right" || word == u"bottom") {
            return extent;
        }
        if (word == u"center") {
            return extent / 2;
        }
        return lengthOf(word, environment, em, extent);
    };
    return {along(swapped ? b : a, box.width()), along(swapped ? a : b, box.height())};
}

// Call this once the block is laid out and before anything else is added. The start arguments
// describe the builder's position before the block, and its current page, column and y are taken
// as the end. There must be at least one page.
void BlockTransform::apply(LayoutBuilder& builder, const CssComputedStyle& style, const ReaderTextStyle& textStyle,
                           size_t startPage, int startColumn, size_t startCount, double startY)
{
    auto value = style[u"transform"];
    // The prefixed property is a fallback: an explicit `transform: none` still wins over it.
    if (!value) {
        value = style[u"-webkit-transform"];
    }
    if (!value || *value == u"none") {
        return;
    }
    const ReaderLayoutSettings& settings = builder.settings();
    const CssEnvironment environment = settings.environment();
    const double em = textStyle.textStyle.fontSize.value_or(settings.fontSize);
    const double paddingLeft = builder.length(style[u"padding-left"], em);
    const double paddingRight = builder.length(style[u"padding-right"], em);
    const double pitch = settings.contentWidth() + settings.columnGap;
    const double pageTop = builder.paginated() ? settings.padding.top() : 0;
    const size_t lastPage = builder.pages().size() - 1;

    for (size_t p = startPage; p <= lastPage; ++p) {
        auto& fragments = builder.pages()[p].fragments;
        // On the first page the fragments before `startCount` belong to earlier content and stay
        // untouched; on later pages the block owns everything from index 0.
        const size_t from = p == startPage ? std::min(startCount, fragments.size()) : 0;
        if (from == fragments.size()) {
            continue;
        }
        const int firstColumn = p == startPage ? startColumn : 0;
        const int lastColumn = p == lastPage ? builder.column() : settings.columns - 1;
        std::vector<std::vector<ReaderPaintFragmentPtr>> columns(size_t(std::max(1, lastColumn - firstColumn + 1)));
        for (size_t i = from; i < fragments.size(); ++i) {
            int index = firstColumn;
            if (builder.paginated()) {
                // The centre decides the column. With left padding 20 and a pitch of 330, a centre
                // at 500 gives 480 / 330 = 1.45, so column 1.
                const double centre = fragments[i]->bounds().center().x();
                const double column = std::floor((centre - settings.padding.left()) / pitch);
                // Clamping before the cast keeps the index within `columns`, even for fragments
                // that stick out of the page. The inner maximum keeps the upper bound from falling
                // below the lower one, which `std::clamp` requires.
                index = int(std::clamp(column, double(firstColumn), double(std::max(firstColumn, lastColumn))));
            }
            columns[size_t(index - firstColumn)].push_back(fragments[i]);
        }
        std::vector<ReaderPaintFragmentPtr> out;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].empty()) {
                continue;
            }
            const int column = firstColumn + int(c);
            const bool first = p == startPage && column == startColumn;
            const bool last = p == lastPage && column == builder.column();
            const double left = (builder.paginated() ? settings.padding.left() + column * pitch : 0) + builder.leftInset()
                - paddingLeft;
            // Just the first part starts at `startY` and just the last ends at the builder's y;
            // parts between them span the full content height. The box follows these bounds, so
            // percentages can differ from part to part.
            const double top = pageTop + (first ? startY : 0);
            const double bottom = pageTop + (last ? builder.y() : settings.contentHeight());
            const QSizeF box(builder.width() + paddingLeft + paddingRight, std::max(0.0, bottom - top));
            const auto matrix = parse(*value, environment, em, box);
            if (!matrix) {
                builder.warn(QStringLiteral("Unsupported CSS transform: ") + *value);
                out.insert(out.end(), columns[c].begin(), columns[c].end());
                continue;
            }
            // A flattening matrix such as `scale(0)` shows nothing and has no inverse, so this
            // part is dropped.
            if (matrix->determinant() == 0) {
                continue;
            }
            const QPointF pivot = QPointF(left, top) + origin(style[u"transform-origin"], environment, em, box);
            // Moves the pivot to the origin, transforms, and moves back, so the pivot stays in
            // place. With pivot (100, 50) and `scale(2)`, the point (110, 50) becomes (10, 0),
            // (20, 0) and finally (120, 50).
            const QMatrix4x4 around = translation(pivot.x(), pivot.y()) * *matrix * translation(-pivot.x(), -pivot.y());
            auto group = std::make_shared<ReaderGroupFragment>(std::move(columns[c]), QPointF(0, 0));
            out.push_back(std::make_shared<ReaderTransformFragment>(std::move(group), around, around.inverted()));
        }
        // Cuts off the block's own fragments before adding their replacements; otherwise they
        // would be painted twice.
        fragments.resize(from);
        fragments.insert(fragments.end(), out.begin(), out.end());
    }
}

} // namespace detail
