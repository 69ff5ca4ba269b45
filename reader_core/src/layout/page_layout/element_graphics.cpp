/*
 * Finds the graphic behind an image or inline SVG element and works out its size, corner radii and
 * source range. nodeGraphic() loads the file named by `src`, or for an SVG first asks
 * wrappedImage() whether the markup merely wraps one picture that can be loaded directly.
 * Otherwise svgMarkup() writes the subtree out as a document of its own for the assets to render.
 * imageSize() and imageRadius() depend only on the style, the builder's measures and the sizes
 * passed in, and the radii need the final size for their percentages.
 */
#include "reader_core/src/layout/page_layout/element_graphics.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"

#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <cmath>

namespace detail {

namespace {

// The whole text must be a number apart from outer spaces, so "600" is accepted while "600px" and
// "100%" give none.
std::optional<double> number(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

bool onlyAttributes(const ReaderNode& node, std::initializer_list<const char*> allowed)
{
    for (const auto& attribute : node.attributes()) {
        // Not a structured binding: clang 14 cannot capture one in the lambda.
        const auto& name = attribute.first;
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == QLatin1String(a); })) {
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts an SVG only if showing its single image alone would look the same: one image element
// that fills a viewBox starting at 0 0, and no attribute outside the two lists. A viewBox of "0 0
// 600 800" with an image of 600 by 800 gives the aspect 0.75. Text between the elements is
// ignored.
std::optional<ElementGraphics::Wrapped> ElementGraphics::wrappedImage(const ReaderNode& svg)
{
    if (!onlyAttributes(svg, {"xmlns", "xmlns:xlink", "width", "height", "viewBox", "viewbox", "preserveAspectRatio", "version"})) {
        return std::nullopt;
    }
    const QList<const ReaderNode*> children = [&] {
        QList<const ReaderNode*> out;
        for (const ReaderNode* child : svg.children()) {
            if (child->isElement()) {
                out.append(child);
            }
        }
        return out;
    }();
    if (children.size() != 1 || children[0]->localName() != u"image") {
        return std::nullopt;
    }
    const ReaderNode& image = *children[0];
    const QString box = svg.attribute(u"viewBox").value_or(svg.attribute(u"viewbox").value_or(QString()));
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    std::vector<double> numbers;
    for (const QString& part : box.split(separators, Qt::SkipEmptyParts)) {
        if (const auto value = number(part)) {
            numbers.push_back(*value);
        }
    }
    if (numbers.size() != 4 || numbers[0] != 0 || numbers[1] != 0 || !(numbers[2] > 0) || !(numbers[3] > 0)) {
        return std::nullopt;
    }
    // "none" lets the picture be stretched out of its proportions, which the plain image would not
    // show.
    if (svg.attribute(u"preserveAspectRatio").value_or(QString()).contains(QLatin1String("none"))) {
        return std::nullopt;
    }
    if (!onlyAttributes(image, {"x", "y", "width", "height", "href", "xlink:href", "preserveAspectRatio"})) {
        return std::nullopt;
    }
    const auto href = image.attribute(u"href") ? image.attribute(u"href") : image.attribute(u"xlink:href");
    if (!href) {
        return std::nullopt;
    }
    const auto zeroOrUnset = [&](QStringView name) {
        const auto value = image.attribute(name);
        return !value || number(value) == 0.0;
    };
    // An optional without a value differs from any number, so a missing or unparsable width or
    // height rejects the wrapper too.
    if (!zeroOrUnset(u"x") || !zeroOrUnset(u"y") || number(image.attribute(u"width")) != numbers[2]
        || number(image.attribute(u"height")) != numbers[3]) {
        return std::nullopt;
    }
    return Wrapped{*href, numbers[2] / numbers[3]};
}

// An explicit stack keeps deeply nested markup from using up the call stack.
QString ElementGraphics::svgMarkup(const ReaderNode& svg)
{
    QString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartDocument();
    // Depth-first with an explicit stack: a null entry closes the element above it.
    std::vector<const ReaderNode*> stack{&svg};
    while (!stack.empty()) {
        const ReaderNode* node = stack.back();
        stack.pop_back();
        if (!node) {
            writer.writeEndElement();
            continue;
        }
        if (node->isText()) {
            writer.writeCharacters(node->text());
            continue;
        }
        writer.writeStartElement(node->name());
        if (node == &svg) {
            // The markup is parsed apart from its host document, so the namespaces it may have
            // inherited there have to be declared on its root.
            if (!node->attribute(u"xmlns")) {
                writer.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.w3.org/2000/svg"));
            }
            if (!node->attribute(u"xmlns:xlink")) {
                writer.writeAttribute(QStringLiteral("xmlns:xlink"), QStringLiteral("http://www.w3.org/1999/xlink"));
            }
        }
        for (const auto& [name, value] : node->attributes()) {
            writer.writeAttribute(name, value);
        }
        // The closing mark goes beneath the children, and these are pushed in reverse, so the
        // first child is written first and the element closes after the last.
        stack.push_back(nullptr);
        for (auto it = node->children().rbegin(); it != node->children().rend(); ++it) {
            stack.push_back(*it);
        }
    }
    writer.writeEndDocument();
    return out;
}

QCoro::Task<ReaderGraphicPtr> ElementGraphics::nodeGraphic(LayoutBuilder& builder, const ReaderNode& node)
{
    const QString& documentPath = builder.document().path();
    if (node.localName() != u"svg") {
        const auto source = node.attribute(u"src");
        if (!source) {
            co_return ReaderGraphicPtr();
        }
        ReaderGraphicPtr graphic = co_await builder.graphic(resolveCssResource(documentPath, *source));
        co_return graphic;
    }
    if (const auto wrapped = wrappedImage(node)) {
        ReaderGraphicPtr graphic = co_await builder.graphic(resolveCssResource(documentPath, wrapped->href));
        if (!graphic) {
            co_return ReaderGraphicPtr();
        }
        const QSizeF size = graphic->size();
        // If the loaded picture's proportions differ from the viewBox, the SVG would show it with
        // empty margins, so the code goes on to render the markup instead. A picture that fails to
        // load ends the call with no graphic.
        if (size.height() > 0 && std::abs(size.width() / size.height() - wrapped->aspect) < 0.001) {
            co_return graphic;
        }
    }
    ReaderGraphicPtr picture;
    try {
        picture = co_await builder.assets().inlineSvg(svgMarkup(node), documentPath);
    } catch (const FormatError& error) {
        builder.warn(QStringLiteral("SVG ") + documentPath + QStringLiteral(": ") + error.message());
        co_return ReaderGraphicPtr();
    }
    builder.keep(picture);
    co_return picture;
}

// Works on an upright image and swaps the sides at the end for vertical text. An image of 1200 by
// 600 with no CSS size in a space of 400 by 700 is scaled by 1/3 to 400 by 200.
QSizeF ElementGraphics::imageSize(const LayoutBuilder& builder, const ReaderGraphic& graphic, const CssComputedStyle& style,
                                  const ReaderTextStyle& textStyle)
{
    const QSizeF natural = graphic.size();
    const double iw = natural.width();
    const double ih = natural.height();
    if (!(iw > 0) || !(ih > 0)) {
        return QSizeF(0, 0);
    }
    const ReaderLayoutSettings& settings = builder.settings();
    const double uprightWidth = settings.viewport.height() - settings.padding.top() - settings.padding.bottom();
    double a = builder.vertical() ? uprightWidth : builder.width();
    double b = builder.vertical() ? builder.width() : settings.contentHeight();
    const double em = textStyle.textStyle.fontSize.value_or(settings.fontSize);
    double w = builder.length(style[u"width"], em, a);
    double h = builder.length(style[u"height"], em, b);
    // A length that is not positive counts as unset, and one given side derives the other: width
    // 300 for a 1200 by 600 image gives height 150. With both given, the image's own proportions
    // are dropped.
    if (w > 0 || h > 0) {
        if (!(w > 0)) {
            w = h * iw / ih;
        } else if (!(h > 0)) {
            h = w * ih / iw;
        }
    } else {
        w = iw;
        h = ih;
    }
    const double mw = builder.length(style[u"max-width"], em, a);
    const double mh = builder.length(style[u"max-height"], em, b);
    // The maximums narrow the space only after the percentages were resolved against the full
    // space.
    if (mw > 0) {
        a = std::min(a, mw);
    }
    if (mh > 0) {
        b = std::min(b, mh);
    }
    // One factor for both sides keeps the proportions, the 1.0 stops any enlarging, and the outer
    // max turns negative space into size 0. Both divisors are positive by now.
    const double s = std::max(0.0, std::min({a / w, b / h, 1.0}));
    const QSizeF size(w * s, h * s);
    return builder.vertical() ? size.transposed() : size;
}

// "10px 20px / 5px" gives horizontal radii of 10, 20, 10, 20 and a vertical radius of 5 on each
// corner; without a slash both axes use the same words.
ReaderCornerRadii ElementGraphics::imageRadius(const LayoutBuilder& builder, const CssComputedStyle& style,
                                               const ReaderTextStyle& textStyle, QSizeF size)
{
    const QString value = style[u"border-radius"].value_or(QStringLiteral("0"));
    const qsizetype firstSlash = value.indexOf(u'/');
    const QString horizontal = firstSlash < 0 ? value : value.left(firstSlash);
    const QString vertical = firstSlash < 0 ? value : value.mid(value.lastIndexOf(u'/') + 1);
    const auto expand = [](const QString& part) {
        QStringList w = splitCssWords(part);
        if (w.isEmpty()) {
            w = {QStringLiteral("0")};
        }
        const QString w1 = w[0];
        const QString w2 = w.size() > 1 ? w[1] : w1;
        const QString w3 = w.size() > 2 ? w[2] : w1;
        const QString w4 = w.size() > 3 ? w[3] : w2;
        return std::array<QString, 4>{w1, w2, w3, w4};
    };
    const auto xs = expand(horizontal);
    const auto ys = expand(vertical);
    const double em = textStyle.textStyle.fontSize.value_or(builder.settings().fontSize);
    static const char* const corners[] = {"border-top-left-radius", "border-top-right-radius",
                                          "border-bottom-right-radius", "border-bottom-left-radius"};
    std::array<QSizeF, 4> radii;
    for (size_t i = 0; i < 4; ++i) {
        QString x = xs[i];
        QString y = ys[i];
        // A corner's own property replaces the shorthand for that corner. With a single word,
        // first and last are the same, so it sets both axes.
        if (const auto longhand = style[QString::fromLatin1(corners[i])]) {
            const QStringList words = splitCssWords(*longhand);
            if (!words.isEmpty()) {
                x = words.first();
                y = words.last();
            }
        }
        // Each axis refers to its own side, so 50% on an image of 200 by 100 gives an ellipse of
        // 100 by 50.
        radii[i] = QSizeF(std::max(0.0, builder.length(x, em, size.width())), std::max(0.0, builder.length(y, em, size.height())));
    }
    return {radii[0], radii[1], radii[2], radii[3]};
}

// The range spans the element's slot in its parent, so a third child covers offsets 2 to 3. A node
// without a parent has no slot and is covered by its content from 0 to its child count.
SourceRange ElementGraphics::elementRange(const ReaderNode& node)
{
    if (const ReaderNode* parent = node.parent()) {
        return SourceRange(SourcePoint(parent, node.indexInParent()), SourcePoint(parent, node.indexInParent() + 1));
    }
    return SourceRange(SourcePoint(&node, 0), SourcePoint(&node, node.childCount()));
}

} // namespace detail
