#include "reader_core/src/document/markup_bounds.h"

#include "platform/tarvo_error.h"

#include <gumbo.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <bitset>
#include <vector>

// The HTML parser keeps a stack of open elements and walks it for almost every token, so
// its work grows with the square of the nesting. The scan below keeps a model of that
// stack, built to hold at least as many elements as the parser's: it pushes for every
// start tag the parser could push for, reopens formatting elements as the parser does,
// and pops only where the parser certainly pops as far (an end tag whose element is
// reached without passing an element that would stop the parser). Tags that would take the
// model past kMaxDepth are cut out of the text, so the parser never sees that depth.

namespace MarkupBounds {

namespace {

using TagSet = std::bitset<GUMBO_TAG_LAST + 1>;

TagSet tags(std::initializer_list<GumboTag> list)
{
    TagSet set;
    for (const GumboTag tag : list) {
        set.set(tag);
    }
    return set;
}

// The parser's special elements, and a few more (more only makes the model pop less).
const TagSet& special()
{
    static const TagSet set = tags({
        GUMBO_TAG_ADDRESS, GUMBO_TAG_APPLET, GUMBO_TAG_AREA, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BASE,
        GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_BUTTON,
        GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_MENUITEM, GUMBO_TAG_DD,
        GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EMBED,
        GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_FORM, GUMBO_TAG_FRAME,
        GUMBO_TAG_FRAMESET, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
        GUMBO_TAG_HEAD, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_HR, GUMBO_TAG_HTML, GUMBO_TAG_IFRAME,
        GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_ISINDEX, GUMBO_TAG_LI, GUMBO_TAG_LINK, GUMBO_TAG_LISTING,
        GUMBO_TAG_MAIN, GUMBO_TAG_MARQUEE, GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NAV, GUMBO_TAG_NOEMBED,
        GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PARAM,
        GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE, GUMBO_TAG_SCRIPT, GUMBO_TAG_SECTION, GUMBO_TAG_SELECT, GUMBO_TAG_SOURCE,
        GUMBO_TAG_STYLE, GUMBO_TAG_SUMMARY, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TD, GUMBO_TAG_TEMPLATE,
        GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD, GUMBO_TAG_TITLE, GUMBO_TAG_TR,
        GUMBO_TAG_TRACK, GUMBO_TAG_UL, GUMBO_TAG_WBR, GUMBO_TAG_XMP, GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN,
        GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
    });
    return set;
}

const TagSet& formatting()
{
    static const TagSet set = tags({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM,
                                    GUMBO_TAG_FONT, GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL,
                                    GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U});
    return set;
}

// Elements that put a marker into the list of formatting elements.
const TagSet& markers()
{
    static const TagSet set = tags({GUMBO_TAG_APPLET, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TD, GUMBO_TAG_TH,
                                    GUMBO_TAG_CAPTION, GUMBO_TAG_TEMPLATE});
    return set;
}

const TagSet& voids()
{
    static const TagSet set =
        tags({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR, GUMBO_TAG_COL,
              GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMAGE, GUMBO_TAG_IMG, GUMBO_TAG_INPUT,
              GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK,
              GUMBO_TAG_WBR});
    return set;
}

// Where the parser's element scopes end (the default scope; a p also stops at a button, a
// list item at a list), and the select, outside which the parser ignores most end tags.
const TagSet& scopeEnds()
{
    static const TagSet set =
        tags({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
              GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN,
              GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
              GUMBO_TAG_TITLE, GUMBO_TAG_SELECT});
    return set;
}

// Start tags after which the parser closes an open p.
const TagSet& closesP()
{
    static const TagSet set = tags({
        GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
        GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
        GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_MAIN, GUMBO_TAG_MENU,
        GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL, GUMBO_TAG_H1,
        GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_PRE, GUMBO_TAG_LISTING,
        GUMBO_TAG_FORM, GUMBO_TAG_LI, GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_HR, GUMBO_TAG_XMP,
    });
    return set;
}

// HTML start tags that end foreign content (font only with color, face or size).
const TagSet& breakOut()
{
    static const TagSet set = tags({
        GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_CENTER,
        GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EM, GUMBO_TAG_EMBED,
        GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD,
        GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG, GUMBO_TAG_LI, GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META,
        GUMBO_TAG_NOBR, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_RUBY, GUMBO_TAG_S, GUMBO_TAG_SMALL,
        GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_TABLE,
        GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR,
    });
    return set;
}

// Foreign elements whose content the parser reads as HTML again.
const TagSet& integrationPoints()
{
    static const TagSet set = tags({GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
                                    GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
                                    GUMBO_TAG_TITLE});
    return set;
}

bool isHeading(GumboTag tag)
{
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

bool isAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

enum class Context { html, foreign, uncertain };

struct Open {
    GumboTag tag;
    Context context;
    int formattingId = -1;
    // Of an unknown foreign element: the parser closes those by name.
    QString name = {};
};

struct Formatting {
    int id;
    GumboTag tag;
    bool marker;
    bool onStack;
};

class DepthModel {
public:
    explicit DepthModel(const QString& text) : text_(text) {}

    QString run();

private:
    // Raw text the parser will not read as markup: skipped to the matching end tag.
    enum class Raw { none, text, plain };

    Context topContext() const { return stack_.empty() ? Context::html : stack_.back().context; }
    bool inForeignContent() const
    {
        return !stack_.empty() && stack_.back().context != Context::html &&
               !integrationPoints().test(stack_.back().tag);
    }
    int lastMarker() const;
    void popTo(size_t index, bool ownEndTag);
    void reconstruct();
    // The nearest open element of this tag reached from the top before one in `stop`.
    std::optional<size_t> reachable(GumboTag tag, const TagSet& stop, bool skipSelect) const;
    bool closeIfReachable(GumboTag tag, const TagSet& stop);
    // False when the tag is to be cut out (the end of an element cut out before).
    bool endTag(GumboTag tag, const QString& name);
    // An end tag of a formatting element, or with `startOfA` the start of an "a" while
    // another is listed, which ends that one first.
    void formattingEndTag(GumboTag tag, bool startOfA);
    // False when the tag is to be cut out.
    bool startTag(GumboTag tag, const QString& name, bool selfClosing, bool fontBreaksOut, Raw& raw);
    void drop(qsizetype from, qsizetype to, QStringView replacement = {});

    const QString& text_;
    std::vector<Open> stack_;
    std::vector<Formatting> active_;
    QHash<QString, int> dropped_;
    int nextId_ = 0;
    int selects_ = 0;
    // Set by startTag when it cuts an HTML element for its depth (not foreign content).
    bool cutForDepth_ = false;
    // Text came since the last stand-in that breaks a line.
    bool textSinceBreak_ = false;
    qsizetype elements_ = 0;
    QString out_;
    qsizetype copied_ = 0;
};

int DepthModel::lastMarker() const
{
    for (int i = int(active_.size()) - 1; i >= 0; --i) {
        if (active_[size_t(i)].marker) {
            return i;
        }
    }
    return -1;
}

void DepthModel::popTo(size_t index, bool ownEndTag)
{
    while (stack_.size() > index) {
        const Open open = stack_.back();
        stack_.pop_back();
        if (open.tag == GUMBO_TAG_SELECT) {
            --selects_;
        }
        if (open.formattingId >= 0) {
            const auto it = std::find_if(active_.begin(), active_.end(),
                                         [&](const Formatting& entry) { return entry.id == open.formattingId; });
            if (it != active_.end()) {
                // Closed by its own end tag it leaves the list; closed with another it stays
                // there and is opened again at the next text or tag.
                if ((ownEndTag && stack_.size() == index) || it->marker) {
                    if (it->marker) {
                        active_.erase(it, active_.end());
                    } else {
                        active_.erase(it);
                    }
                } else {
                    it->onStack = false;
                }
            }
        }
    }
}

void DepthModel::reconstruct()
{
    const int marker = lastMarker();
    for (size_t i = size_t(marker + 1); i < active_.size(); ++i) {
        Formatting& entry = active_[i];
        if (!entry.onStack) {
            entry.onStack = true;
            stack_.push_back(Open{entry.tag, Context::html, entry.id});
        }
    }
}

std::optional<size_t> DepthModel::reachable(GumboTag tag, const TagSet& stop, bool skipSelect) const
{
    for (size_t i = stack_.size(); i-- > 0;) {
        const GumboTag open = stack_[i].tag;
        if (open == tag) {
            return i;
        }
        if (stop.test(open) && !(skipSelect && open == GUMBO_TAG_SELECT)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool DepthModel::closeIfReachable(GumboTag tag, const TagSet& stop)
{
    if (const std::optional<size_t> at = reachable(tag, stop, false)) {
        popTo(*at, false);
        return true;
    }
    return false;
}

void DepthModel::formattingEndTag(GumboTag tag, bool startOfA)
{
    const int marker = lastMarker();
    for (int i = int(active_.size()) - 1; i > marker; --i) {
        Formatting& entry = active_[size_t(i)];
        if (entry.tag != tag) {
            continue;
        }
        if (!entry.onStack) {
            active_.erase(active_.begin() + i);
            return;
        }
        // On the stack: popped when nothing special lies above it; else the parser moves
        // it and the depth stays.
        for (size_t at = stack_.size(); at-- > 0;) {
            if (stack_[at].formattingId == entry.id) {
                popTo(at, true);
                return;
            }
            if (special().test(stack_[at].tag)) {
                return;
            }
        }
        return;
    }
    if (startOfA) {
        return;
    }
    if (const std::optional<size_t> at = reachable(tag, special(), false)) {
        popTo(*at, true);
    }
}

bool DepthModel::endTag(GumboTag tag, const QString& name)
{
    if (const auto it = dropped_.find(name); it != dropped_.end() && *it > 0) {
        --*it;
        return false;
    }
    if (inForeignContent()) {
        // The parser closes the nearest foreign element of this name, or reads the tag as
        // HTML; either way the foreign elements above may be gone, which the model cannot
        // tell: what opens inside them now counts as HTML would.
        for (size_t i = stack_.size(); i-- > 0 && stack_[i].context != Context::html;) {
            if (stack_[i].tag == tag && (tag != GUMBO_TAG_UNKNOWN || stack_[i].name == name)) {
                popTo(i, true);
                return true;
            }
        }
        for (size_t i = stack_.size(); i-- > 0 && stack_[i].context != Context::html;) {
            stack_[i].context = Context::uncertain;
        }
    }
    if (formatting().test(tag)) {
        formattingEndTag(tag, false);
        return true;
    }
    if (tag == GUMBO_TAG_P || tag == GUMBO_TAG_BR) {
        ++elements_; // made when none is open
    }
    if (special().test(tag)) {
        static const TagSet pStop = scopeEnds() | tags({GUMBO_TAG_BUTTON});
        static const TagSet listStop = scopeEnds() | tags({GUMBO_TAG_OL, GUMBO_TAG_UL});
        static const TagSet tableParts = tags({GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR, GUMBO_TAG_TBODY,
                                               GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_CAPTION});
        static const TagSet tableStop = tags({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
        static const TagSet outerStop = tags({GUMBO_TAG_HTML, GUMBO_TAG_TEMPLATE});
        const TagSet& stop = tag == GUMBO_TAG_P      ? pStop
                             : tag == GUMBO_TAG_LI   ? listStop
                             : tag == GUMBO_TAG_TABLE ? outerStop
                             : tableParts.test(tag) ? tableStop
                                                    : scopeEnds();
        const bool selectItself =
            tag == GUMBO_TAG_SELECT || tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP;
        if (const std::optional<size_t> at = reachable(tag, stop, selectItself)) {
            popTo(*at, true);
        }
        return true;
    }
    // Unknown elements match by kind: the nearest one is at most as far as the parser goes.
    if (const std::optional<size_t> at = reachable(tag, special(), false)) {
        popTo(*at, true);
    }
    return true;
}

bool DepthModel::startTag(GumboTag tag, const QString& name, bool selfClosing, bool fontBreaksOut, Raw& raw)
{
    raw = Raw::none;
    if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_FRAMESET) {
        return true; // made once by the parser, merged into that one after
    }
    if (++elements_ > kMaxElements) {
        throw FormatError(QStringLiteral("The section has more elements than the reader can lay out"));
    }
    const bool breaks = breakOut().test(tag) || (tag == GUMBO_TAG_FONT && fontBreaksOut);
    if (inForeignContent() && breaks) {
        while (inForeignContent() && stack_.back().context == Context::foreign) {
            popTo(stack_.size() - 1, false);
        }
    }
    // Below an annotation-xml the parser reads foreign or HTML content by its encoding.
    const bool annotation = !stack_.empty() && stack_.back().tag == GUMBO_TAG_ANNOTATION_XML &&
                            stack_.back().context != Context::html && tag != GUMBO_TAG_SVG;
    if (inForeignContent() || annotation) {
        // A select inside SVG or MathML means nothing there, and with an HTML select below
        // it in a table the parser's own assertion ends the process: cut out.
        if (tag == GUMBO_TAG_SELECT) {
            dropped_[name] += 1;
            return false;
        }
        const Context context = annotation ? Context::uncertain : topContext();
        if (selfClosing && context == Context::foreign) {
            return true;
        }
        if (stack_.size() >= size_t(kMaxDepth)) {
            dropped_[name] += 1;
            return false;
        }
        stack_.push_back(Open{tag, context, -1, tag == GUMBO_TAG_UNKNOWN ? name : QString()});
        return true;
    }
    reconstruct();
    if (closesP().test(tag)) {
        static const TagSet pStop = scopeEnds() | tags({GUMBO_TAG_BUTTON});
        closeIfReachable(GUMBO_TAG_P, pStop);
    }
    if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
        for (size_t i = stack_.size(); i-- > 0;) {
            const GumboTag open = stack_[i].tag;
            const bool item = tag == GUMBO_TAG_LI ? open == GUMBO_TAG_LI : (open == GUMBO_TAG_DD || open == GUMBO_TAG_DT);
            if (item) {
                popTo(i, false);
                break;
            }
            if (special().test(open) && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV && open != GUMBO_TAG_P) {
                break;
            }
        }
    }
    if (isHeading(tag) && !stack_.empty() && isHeading(stack_.back().tag)) {
        popTo(stack_.size() - 1, false);
    }
    if ((tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) && !stack_.empty() &&
        stack_.back().tag == GUMBO_TAG_OPTION) {
        popTo(stack_.size() - 1, false);
    }
    // Parts of a table: ignored by the parser with no table open; else an open cell or row
    // ends before the next, and a new section or caption ends them all.
    static const TagSet outerStop = tags({GUMBO_TAG_HTML, GUMBO_TAG_TEMPLATE});
    static const TagSet tableStop = tags({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
    static const TagSet tableParts = tags({GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD,
                                           GUMBO_TAG_TFOOT, GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP});
    if (tableParts.test(tag)) {
        const std::optional<size_t> table = reachable(GUMBO_TAG_TABLE, outerStop, false);
        if (!table) {
            return true;
        }
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            const std::optional<size_t> td = reachable(GUMBO_TAG_TD, tableStop, false);
            const std::optional<size_t> th = reachable(GUMBO_TAG_TH, tableStop, false);
            if (td || th) {
                popTo(std::max(td.value_or(0), th.value_or(0)), false);
            }
        } else if (tag == GUMBO_TAG_TR) {
            closeIfReachable(GUMBO_TAG_TR, tableStop);
        } else {
            popTo(*table + 1, false);
        }
    }
    if (tag == GUMBO_TAG_TABLE) {
        // Straight inside another table's rows it ends that table first.
        static const TagSet cell = tags({GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION});
        static const TagSet rows = tags({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                                         GUMBO_TAG_TR, GUMBO_TAG_COLGROUP});
        for (size_t i = stack_.size(); i-- > 0;) {
            if (cell.test(stack_[i].tag)) {
                break;
            }
            if (rows.test(stack_[i].tag)) {
                closeIfReachable(GUMBO_TAG_TABLE, outerStop);
                break;
            }
        }
    }
    if (tag == GUMBO_TAG_A) {
        formattingEndTag(GUMBO_TAG_A, true);
    }
    const bool rawText = tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEXTAREA ||
                         tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_IFRAME ||
                         tag == GUMBO_TAG_NOEMBED || tag == GUMBO_TAG_NOFRAMES || tag == GUMBO_TAG_PLAINTEXT;
    if (voids().test(tag) || (selfClosing && (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH))) {
        return true;
    }
    // Raw text holds no elements, so it may open past the bound; cut out, its content
    // would be read as markup.
    if (stack_.size() >= size_t(kMaxDepth) && !rawText) {
        dropped_[name] += 1;
        cutForDepth_ = true;
        return false;
    }
    const Context context = tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH ? Context::foreign : Context::html;
    Open open{tag, context, -1, {}};
    if (formatting().test(tag) || markers().test(tag)) {
        open.formattingId = nextId_++;
        active_.push_back(Formatting{open.formattingId, tag, markers().test(tag), true});
    }
    stack_.push_back(open);
    if (tag == GUMBO_TAG_SELECT) {
        ++selects_;
    }
    // In a select the parser ignores most of these, and reads their content as markup.
    const bool ignoredInSelect = tag != GUMBO_TAG_SCRIPT && tag != GUMBO_TAG_STYLE && tag != GUMBO_TAG_TEXTAREA;
    if (rawText && !(selects_ > 0 && ignoredInSelect)) {
        raw = tag == GUMBO_TAG_PLAINTEXT ? Raw::plain : Raw::text;
    }
    return true;
}

void DepthModel::drop(qsizetype from, qsizetype to, QStringView replacement)
{
    if (out_.isNull()) {
        out_.reserve(text_.size());
    }
    out_.append(QStringView(text_).sliced(copied_, from - copied_));
    out_.append(replacement);
    copied_ = to;
}

QString DepthModel::run()
{
    const QStringView text(text_);
    const qsizetype size = text.size();
    QByteArray name8;
    qsizetype pos = 0;
    while (pos < size) {
        const qsizetype lt = text.indexOf(u'<', pos);
        if (lt < 0) {
            break;
        }
        if (lt > pos && !inForeignContent()) {
            reconstruct(); // text reopens the formatting elements closed before it
        }
        if (!textSinceBreak_ && lt > pos) {
            const QStringView between = text.sliced(pos, lt - pos);
            textSinceBreak_ = std::any_of(between.begin(), between.end(), [](QChar c) { return !isSpace(c.unicode()); });
        }
        pos = lt + 1;
        if (pos >= size) {
            break;
        }
        const char16_t next = text[pos].unicode();
        if (next == u'!' || next == u'?') {
            qsizetype end;
            if (text.sliced(pos).startsWith(u"!--")) {
                const qsizetype a = text.indexOf(u"-->", pos + 3);
                const qsizetype b = text.indexOf(u"--!>", pos + 3);
                end = a < 0 ? (b < 0 ? -1 : b + 4) : (b < 0 || a < b ? a + 3 : b + 4);
                // "<!-->" and "<!--->" end at once.
                if (text.sliced(pos).startsWith(u"!-->")) {
                    end = pos + 4;
                } else if (text.sliced(pos).startsWith(u"!--->")) {
                    end = pos + 5;
                }
            } else {
                end = text.indexOf(u'>', pos);
                end = end < 0 ? -1 : end + 1;
            }
            if (end < 0) {
                break;
            }
            pos = end;
            continue;
        }
        const bool isEnd = next == u'/';
        const qsizetype nameStart = pos + (isEnd ? 1 : 0);
        if (nameStart >= size || !isAsciiAlpha(text[nameStart].unicode())) {
            if (isEnd) {
                // "</>" is dropped, "</ x>" is a comment up to ">".
                const qsizetype end = text.indexOf(u'>', pos);
                if (end < 0) {
                    break;
                }
                pos = end + 1;
            }
            continue;
        }
        qsizetype cursor = nameStart;
        while (cursor < size && !isSpace(text[cursor].unicode()) && text[cursor] != u'/' && text[cursor] != u'>') {
            ++cursor;
        }
        const QString name = text.sliced(nameStart, cursor - nameStart).toString().toLower();
        // Attributes as the tokenizer reads them: "=" after a name opens a value, which a
        // quote runs to its partner and otherwise white space or ">" ends; "/" right before
        // ">" closes the tag.
        bool fontBreaksOut = false;
        bool hasId = false;
        bool selfClosing = false;
        bool closed = false;
        bool afterName = false;
        while (cursor < size) {
            const char16_t c = text[cursor].unicode();
            if (c == u'>') {
                closed = true;
                break;
            }
            selfClosing = false;
            if (c == u'/') {
                selfClosing = cursor + 1 < size && text[cursor + 1] == u'>';
                afterName = false;
                ++cursor;
                continue;
            }
            if (isSpace(c)) {
                ++cursor;
                continue;
            }
            if (c == u'=' && afterName) {
                ++cursor;
                while (cursor < size && isSpace(text[cursor].unicode())) {
                    ++cursor;
                }
                if (cursor < size && (text[cursor] == u'"' || text[cursor] == u'\'')) {
                    const qsizetype close = text.indexOf(text[cursor], cursor + 1);
                    cursor = close < 0 ? size : close + 1;
                } else {
                    while (cursor < size && !isSpace(text[cursor].unicode()) && text[cursor] != u'>') {
                        ++cursor;
                    }
                }
                afterName = false;
                continue;
            }
            // An attribute name, up to white space, "/", ">" or "=" (which may begin one).
            const qsizetype start = cursor;
            ++cursor;
            while (cursor < size && !isSpace(text[cursor].unicode()) && text[cursor] != u'/' &&
                   text[cursor] != u'>' && text[cursor] != u'=') {
                ++cursor;
            }
            hasId = hasId || text.sliced(start, cursor - start).compare(u"id", Qt::CaseInsensitive) == 0;
            if (name == u"font") {
                const QStringView attribute = text.sliced(start, cursor - start);
                fontBreaksOut = fontBreaksOut || attribute.compare(u"color", Qt::CaseInsensitive) == 0 ||
                                attribute.compare(u"face", Qt::CaseInsensitive) == 0 ||
                                attribute.compare(u"size", Qt::CaseInsensitive) == 0;
            }
            afterName = true;
        }
        if (!closed) {
            break; // a tag cut off by the end is dropped by the parser as well
        }
        const qsizetype tagEnd = cursor + 1;
        pos = tagEnd;
        name8 = name.toUtf8();
        const GumboTag tag = gumbo_tagn_enum(name8.constData(), unsigned(name8.size()));
        // A cut element's content stays; where its tags did something an empty element
        // stands in: the start tag itself closed at once, with the same effect on the open
        // elements as the tag had on the model, or at its end a bare block that only closes
        // a paragraph.
        const bool breaks = flattenedBreaksLine(name);
        if (isEnd) {
            const bool html = !inForeignContent();
            if (!endTag(tag, name)) {
                const bool stand = html && breaks && textSinceBreak_ && closesP().test(tag) && tag != GUMBO_TAG_FORM;
                drop(lt, tagEnd, stand ? QStringLiteral("<%1></%1>").arg(name) : QString());
                textSinceBreak_ = textSinceBreak_ && !stand;
            }
            continue;
        }
        Raw raw = Raw::none;
        cutForDepth_ = false;
        if (!startTag(tag, name, selfClosing, fontBreaksOut, raw)) {
            const bool stand = cutForDepth_ && ((breaks && textSinceBreak_) || hasId);
            drop(lt, tagEnd, stand ? text.sliced(lt, tagEnd - lt).toString() + QStringLiteral("</%1>").arg(name) : QString());
            textSinceBreak_ = textSinceBreak_ && !(stand && breaks);
            continue;
        }
        if (raw == Raw::plain) {
            break;
        }
        if (raw == Raw::text) {
            // Up to "</name" followed by white space, "/" or ">"; the end tag is read next.
            qsizetype from = pos;
            while (true) {
                const qsizetype at = text.indexOf(u"</", from);
                if (at < 0) {
                    pos = size;
                    break;
                }
                const qsizetype after = at + 2 + name.size();
                if (text.sliced(at + 2).startsWith(name, Qt::CaseInsensitive) &&
                    (after >= size || isSpace(text[after].unicode()) || text[after] == u'/' || text[after] == u'>')) {
                    pos = at;
                    break;
                }
                from = at + 2;
            }
        }
    }
    if (out_.isNull()) {
        return text_;
    }
    out_.append(QStringView(text_).sliced(copied_));
    return out_;
}

} // namespace

bool flattenedBreaksLine(QStringView localName)
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char* name : {"address", "article", "aside", "blockquote", "caption", "center", "dd", "details",
                                 "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer",
                                 "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "li",
                                 "listing", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table",
                                 "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "xmp"}) {
            set.insert(QString::fromLatin1(name));
        }
        return set;
    }();
    return names.contains(localName.toString());
}

void checkSectionSize(qint64 bytes, const QString& path)
{
    if (bytes > kMaxSectionBytes) {
        throw FormatError(QStringLiteral("The section is larger than the reader can open (%1 MB)")
                              .arg((bytes + (1 << 20) - 1) >> 20),
                          path);
    }
}

void checkMarkupLength(qsizetype chars)
{
    if (chars > kMaxMarkupChars) {
        throw FormatError(QStringLiteral("The section is longer than the reader can lay out"));
    }
}

void XmlAttributeCounter::skipUntil(const char16_t* terminator)
{
    state_ = State::skipping;
    terminator_ = terminator;
    terminatorMatched_ = 0;
}

void XmlAttributeCounter::scan(QStringView piece)
{
    static constexpr char16_t cdata[] = u"[CDATA[";
    for (const QChar character : piece) {
        const char16_t c = character.unicode();
        switch (state_) {
        case State::text:
            break;
        case State::open:
            if (c == u'!') {
                state_ = State::bang;
                continue;
            }
            state_ = State::tag;
            break;
        case State::bang:
            if (c == u'-') {
                state_ = State::bangDash;
                continue;
            }
            if (c == u'[') {
                state_ = State::cdataOpen;
                cdataMatched_ = 1;
                continue;
            }
            state_ = State::tag;
            break;
        case State::bangDash:
            if (c == u'-') {
                skipUntil(u"-->");
                continue;
            }
            state_ = State::tag;
            break;
        case State::cdataOpen:
            if (c == cdata[cdataMatched_]) {
                if (++cdataMatched_ == 7) {
                    skipUntil(u"]]>");
                }
                continue;
            }
            state_ = State::tag;
            break;
        case State::skipping:
            // Both ends repeat their first character: "--->" and "]]]>" end too.
            if (c == terminator_[terminatorMatched_]) {
                if (++terminatorMatched_ == 3) {
                    state_ = State::text;
                }
            } else {
                terminatorMatched_ = c == terminator_[0] ? std::min(terminatorMatched_, 2) : 0;
            }
            continue;
        case State::tag:
        case State::quoted:
            break;
        }
        if (c == u'<') {
            state_ = State::open;
            attributes_ = 0;
            continue;
        }
        if (state_ == State::quoted) {
            if (c == quote_) {
                state_ = State::tag;
            }
            continue;
        }
        if (state_ != State::tag) {
            continue;
        }
        if (c == u'>') {
            state_ = State::text;
        } else if (c == u'"' || c == u'\'') {
            state_ = State::quoted;
            quote_ = c;
        } else if (c == u'=' && ++attributes_ > kMaxAttributes) {
            throw FormatError(QStringLiteral("The section has an element with more attributes than the reader can read"));
        }
    }
}

QString flattenDeepHtml(const QString& text)
{
    checkMarkupLength(text.size());
    return DepthModel(text).run();
}

} // namespace MarkupBounds
