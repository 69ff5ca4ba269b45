/*
 * Turns a plain or HTML description into paragraphs of plain text and shows it in a modal sheet.
 * cleanDescription() trims the input, bodyText() caps its nesting, parses it with Gumbo and walks
 * the tree, and collapseLines() tidies the line feeds. show() cleans first and opens nothing for
 * an empty result. The constructor does no cleaning: it escapes its text and hands it to a
 * rich-text label, so markup passed to it directly would appear literally.
 */
#include "app/user_widget/detail_bottom_sheet.h"

#include "app/generated/l10n.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "reader_core/src/document/gumbo_names.h"
#include "platform/background_task.h"

#include <gumbo.h>

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Deeper nesting than this is markup no description needs; the parser's scope checks
// walk the open elements for every tag, so unbounded depth costs depth x tags.
constexpr int kNestingLimit = 128;

// Plain ranges instead of std::isalpha, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes above 127.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Elements that never nest: void ones, and those a sibling of the same kind closes.
bool neverNests(QByteArrayView name)
{
    // Their end tags are often left out, so counting them would use up the limit: 200 "<li>" in a
    // row without "</li>" would pass 128 though none lies inside another.
    static const char* const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                        "param", "source", "track", "wbr", "p", "li", "dt", "dd", "option",
                                        "optgroup", "tr", "td", "th", "rb", "rt", "rp"};
    for (const char* candidate : names) {
        if (name.compare(QByteArrayView(candidate), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Drops start and end tags that would nest deeper than the limit, keeping all text, in
// one pass over the bytes. Comments and stray "<" pass unchanged.
QByteArray limitNesting(const QByteArray& html)
{
    QByteArray out;
    out.reserve(html.size());
    const QByteArrayView in(html);
    const qsizetype size = in.size();
    // Counts open elements including those whose start tag was dropped, so that their end tags can
    // be matched and dropped too.
    int depth = 0;
    qsizetype i = 0;
    while (i < size) {
        if (in[i] != '<') {
            qsizetype next = in.indexOf('<', i);
            next = next < 0 ? size : next;
            out.append(in.sliced(i, next - i));
            i = next;
            continue;
        }
        if (in.sliced(i).startsWith("<!--")) {
            qsizetype end = QByteArrayView(in.sliced(i + 4)).indexOf("-->");
            // The 4 skips "<!--" and the 3 takes in "-->": for "<!--a-->" at 0 the search finds 1,
            // and 0 + 4 + 1 + 3 = 8 is the full length. An unclosed comment runs to the end of the
            // input.
            end = end < 0 ? size : i + 4 + end + 3;
            out.append(in.sliced(i, end - i));
            i = end;
            continue;
        }
        const bool closing = i + 1 < size && in[i + 1] == '/';
        const qsizetype nameStart = i + (closing ? 2 : 1);
        if (nameStart >= size || !isAsciiLetter(in[nameStart])) {
            // Just this one byte is consumed, so in "1 < 2 <b>" the scan goes on and still finds
            // the tag.
            out.append('<');
            ++i;
            continue;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < size && (isAsciiLetter(in[nameEnd]) || (in[nameEnd] >= '0' && in[nameEnd] <= '9') || in[nameEnd] == '-')) {
            ++nameEnd;
        }
        const qsizetype close = in.indexOf('>', nameEnd);
        if (close < 0) {
            // An unfinished tag means no ">" is left at all. Stopping here also avoids a fresh
            // search to the end for each later "<".
            out.append(in.sliced(i));
            break;
        }
        bool keep = true;
        if (in[close - 1] != '/' && !neverNests(in.sliced(nameStart, nameEnd - nameStart))) {
            // An end tag is tested before the count falls and a start tag after it rises, so a
            // pair is kept or dropped together. At depth 128 a start tag makes 129 and is dropped;
            // its end tag sees 129 and is dropped too, and the next one sees 128 and stays.
            if (closing) {
                keep = depth <= kNestingLimit;
                // Without the floor at 0, stray end tags would drive the count negative and let
                // later markup nest deeper than the limit.
                depth = std::max(0, depth - 1);
            } else {
                ++depth;
                keep = depth <= kNestingLimit;
            }
        }
        if (keep) {
            out.append(in.sliced(i, close + 1 - i));
        }
        i = close + 1;
    }
    return out;
}

// Looks at direct children and returns the first match, or null. The parent must be a document or
// an element, as those are the two union members read here.
const GumboNode* childElement(const GumboNode* parent, GumboTag tag)
{
    const GumboVector& children = parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children
                                                                      : parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) {
            return child;
        }
    }
    return nullptr;
}

bool isBlock(GumboTag tag)
{
    return tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_LI;
}

// The text of the body (the html element without one), with a line feed before and after
// each block and before each "br". An explicit stack: descriptions may nest without end.
QString bodyText(const QString& text)
{
    const QByteArray html = limitNesting(text.toUtf8());
    const GumboOptions options = gumboParseOptions();
    GumboOutput* output = gumbo_parse_with_options(&options, html.constData(), static_cast<size_t>(html.size()));
    if (!output) {
        return {};
    }
    // Frees the tree on every return below. It is declared after the bytes and the options, so it
    // is destroyed before them; the tree refers back into the bytes it was parsed from.
    struct Release {
        const GumboOptions& options;
        GumboOutput* output;
        ~Release() { gumbo_destroy_output(&options, output); }
    } release{options, output};
    const GumboNode* htmlElement = childElement(output->document, GUMBO_TAG_HTML);
    if (!htmlElement) {
        return {};
    }
    const GumboNode* body = childElement(htmlElement, GUMBO_TAG_BODY);
    struct Step {
        const GumboNode* node;
        bool closing;
    };
    // Each node is visited once, and a block a second time with closing set, after its children.
    // Markup without a body element starts at the html element.
    std::vector<Step> stack{{body ? body : htmlElement, false}};
    QString buffer;
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (step.closing) {
            buffer += u'\n';
            continue;
        }
        const GumboNode* node = step.node;
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            buffer += QString::fromUtf8(node->v.text.text);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
            continue;
        }
        const GumboTag tag = node->v.element.tag;
        if (isBlock(tag) || tag == GUMBO_TAG_BR) {
            buffer += u'\n';
        }
        if (isBlock(tag)) {
            // Pushed before the children and so popped after them, which puts the second line feed
            // behind the block's text: "<p>a</p><p>b</p>" gives "\na\n\nb\n".
            stack.push_back({node, true});
        }
        const GumboVector& children = node->v.element.children;
        // Pushed in reverse so the first child is popped first. Counting from length down to 1
        // keeps the unsigned index from wrapping below zero and does nothing for an empty list.
        for (unsigned i = children.length; i > 0; --i) {
            stack.push_back({static_cast<const GumboNode*>(children.data[i - 1]), false});
        }
    }
    return buffer;
}

// Drops spaces and tabs before each line feed and keeps at most two line feeds in a row,
// in one pass (a pattern would rescan long runs of spaces).
QString collapseLines(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c != u'\n') {
            out += c;
            continue;
        }
        // Trimming comes before the line feed test, so a line of blanks counts as empty: "a\n
        // \n\nb" becomes "a\n\nb".
        while (!out.isEmpty() && (out.back() == u' ' || out.back() == u'\t')) {
            out.chop(1);
        }
        if (!out.endsWith(QStringLiteral("\n\n"))) {
            out += u'\n';
        }
    }
    return out.trimmed();
}

// Something shaped like a start tag: "<", an ASCII letter, anything but ">", then ">".
bool holdsStartTag(const QString& text)
{
    // The last ">" is looked up once; a "<" with a letter before that position then surely has a
    // ">" after it. Without any ">" this is -1 and the loop does not run.
    const qsizetype close = text.lastIndexOf(u'>');
    for (qsizetype i = 0; i + 1 < close; ++i) {
        const char16_t next = text[i + 1].unicode();
        // The range test has to precede the narrowing to char, which would otherwise turn U+0162
        // into 'b'.
        if (text[i] == u'<' && next < 128 && isAsciiLetter(char(next))) {
            return true;
        }
    }
    return false;
}

} // namespace

DetailBottomSheet::DetailBottomSheet(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text))
{
    setObjectName(QStringLiteral("detailBottomSheet"));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 16, 20, 28);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("detailText"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = label->font();
    font.setPointSizeF(15);
    label->setFont(font);
    // Escaping goes first, as it would otherwise turn the inserted "<br>" into visible text. It
    // also keeps a "<" in the description a plain character.
    QString html = text_.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    label->setText(QStringLiteral("<div style=\"line-height:150%\">") + html + QStringLiteral("</div>"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bodyLayout->addWidget(label);
    // Takes the spare height, so a short text stays at the top.
    bodyLayout->addStretch();
    // The scroll area takes ownership of the body here. The layout is already in place, which
    // QScrollArea needs in order to show the widget.
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

QString DetailBottomSheet::cleanDescription(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QString cleaned = collapseLines(bodyText(trimmed));
    if (!cleaned.isEmpty()) {
        return cleaned;
    }
    // Separates two kinds of empty result: "<p></p>" is markup without text and gives "", while
    // "<!-- x -->" holds no start tag and comes back as it was written.
    return holdsStartTag(trimmed) ? QString() : trimmed;
}

void DetailBottomSheet::show(QWidget* context, const QString& text)
{
    const QString cleaned = cleanDescription(text);
    if (cleaned.isEmpty() || !context) {
        return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().detail();
    options.heightFactor = 0.5;
    // The text is captured by value, since the builder may run after the caller's string is gone.
    options.builder = [cleaned]() { return new DetailBottomSheet(cleaned); };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("details sheet"));
}
