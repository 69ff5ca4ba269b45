/*
 * Turns a PDF's bytes into a tree of outline entries, each with its title and, where it can be
 * worked out, a page number counted from 1. Both entry points build one OutlineWalk, whose run()
 * scans the objects, finds the catalog, numbers the pages and then follows the outline's links.
 * The free functions cut raw object text into elements and decode names and strings; the walk
 * hands values on as such text, with an empty array standing for a missing one. Catalog and page
 * numbers must be in place before the walk, as destinations are looked up through them, while
 * named destinations are loaded when an entry first needs them.
 */
#include "app/service/pdf/pdf_outline_reader.h"

#include "app/service/pdf/pdf_image_extractor.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <memory>
#include <vector>

namespace {

using detail::PdfImageExtractor;

// Name trees and destination dictionaries are bounded as the outline is.
constexpr int maxNameTreeNodes = 100000;
// In bytes (1,048,576): the most that objectText() takes of an object that is not a dictionary, so
// a lost "endobj" cannot pull in the rest of a large file.
constexpr qsizetype maxObjectText = 1 << 20;

bool isSpace(char c)
{
    // PDF counts NUL as white space, which std::isspace does not.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return isSpace(c) || c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')' || c == '%';
}

// The elements of an array's or a dictionary's inside, as text: strings, names, numbers,
// references ("12 0 R" as one), arrays and dictionaries.
std::vector<QByteArray> elements(const QByteArray& text)
{
    std::vector<QByteArray> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Gives the end of the run of regular characters starting at `from`, or `from` itself when a
    // delimiter stands there.
    const auto token = [&](qsizetype from) {
        qsizetype j = from;
        while (j < n && !isDelimiter(text[j])) {
            ++j;
        }
        return j;
    };
    while (i < n) {
        const char c = text[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        QByteArray element;
        if (c == '(') {
            element = PdfImageExtractor::readBracket(text, i, '(', ')');
        } else if (c == '<' && i + 1 < n && text[i + 1] == '<') {
            element = PdfImageExtractor::readDictBracket(text, i);
        } else if (c == '<') {
            const qsizetype close = text.indexOf('>', i);
            // A hex string that is never closed takes the rest of the text.
            element = text.mid(i, close < 0 ? -1 : close - i + 1);
        } else if (c == '[') {
            element = PdfImageExtractor::readBracket(text, i, '[', ']');
        } else if (c == '/') {
            element = text.mid(i, token(i + 1) - i);
        } else if (c == ']' || c == '>' || c == ')') {
            // A closing bracket without its opening one is skipped, so the elements after it are
            // still read.
            ++i;
            continue;
        } else {
            const qsizetype end = token(i);
            element = text.mid(i, end - i);
            // "12 0 R" reads as one reference.
            qsizetype j = end;
            while (j < n && isSpace(text[j])) {
                ++j;
            }
            const qsizetype generation = token(j);
            qsizetype k = generation;
            while (k < n && isSpace(text[k])) {
                ++k;
            }
            // In "12 0 R /Fit" the number ends at 2, the generation at 4, and the R at 5 is
            // followed by a space, so the element is "12 0 R". In "0 792 0" no R follows and each
            // number stays an element of its own. The check behind the R keeps a longer word that
            // starts with R from being taken for a reference.
            if (j > end && generation > j && k < n && text[k] == 'R' && (k + 1 == n || isDelimiter(text[k + 1]))) {
                element = text.mid(i, k + 1 - i);
            }
        }
        // Nothing was read here, as at a '%', which is a delimiter no branch handles; stepping one
        // byte on keeps the loop from standing still.
        if (element.isEmpty()) {
            ++i;
            continue;
        }
        i += element.size();
        out.push_back(element);
    }
    return out;
}

// Takes one byte off each end, which fits arrays; a dictionary's double brackets need two.
QByteArray inside(const QByteArray& bracketed)
{
    return bracketed.size() >= 2 ? bracketed.mid(1, bracketed.size() - 2) : QByteArray();
}

// The name without its slash and with #xx escapes decoded, so that "/Chap#31" and "/Chap1" give
// the same key. A '#' without two hex digits after it is kept as it stands.
QByteArray nameKey(const QByteArray& name)
{
    QByteArray out;
    for (qsizetype i = 1; i < name.size(); ++i) {
        if (name[i] == '#' && i + 2 < name.size()) {
            bool ok = false;
            const int value = name.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(value);
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

// None means the value is not a string at all. A literal in parentheses that cannot be parsed
// counts as an empty string instead.
std::optional<QByteArray> stringBytes(const QByteArray& value)
{
    if (value.startsWith('(')) {
        return PdfImageExtractor::parsePdfStringLiteral(value).value_or(QByteArray());
    }
    if (value.startsWith('<') && !value.startsWith("<<")) {
        return PdfImageExtractor::parsePdfHexString(value);
    }
    return std::nullopt;
}

QString textString(const QByteArray& bytes)
{
    // A byte order mark decides the encoding: UTF-16BE, then UTF-8, and without either the
    // single-byte PDFDocEncoding.
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    // PDFDocEncoding: Latin-1 but for its accents and punctuation below 0xA1.
    static const char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    // Covers 0x80 to 0xA0: byte 0x84 is entry 4, the em dash U+2014, and byte 0xA0 is entry 32,
    // the euro sign. 0x9F has no character and becomes U+FFFD.
    static const char16_t high[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                      0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                      0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                      0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the ranges below.
        const auto byte = static_cast<uchar>(c);
        if (byte >= 0x18 && byte <= 0x1F) {
            out += QChar(low[byte - 0x18]);
        } else if (byte >= 0x80 && byte <= 0xA0) {
            out += QChar(high[byte - 0x80]);
        } else {
            out += QChar(byte);
        }
    }
    return out;
}

class OutlineWalk {
public:
    explicit OutlineWalk(const QByteArray& bytes) : reader_(bytes, QString()) {}
    explicit OutlineWalk(detail::PdfByteSource source) : reader_(std::move(source), QString()) {}
    bool readFailed() const { return reader_.readFailed(); }

    std::optional<QList<PdfOutlineNode>> run(int maxNodes)
    {
        reader_.scanForObjects();
        reader_.tryDecryptPdf();
        if (reader_.encrypted() || reader_.unreadableEncryption()) {
            return std::nullopt; // titles are encrypted strings: the engine has the key
        }
        reader_.parseObjStreams();
        const QByteArray catalog = findCatalog();
        if (catalog.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<qint64> pages = PdfImageExtractor::resolveRef(PdfImageExtractor::topLevelVal(catalog, "/Pages"));
        if (!pages) {
            return std::nullopt;
        }
        try {
            const std::vector<qint64> order = reader_.collectPages(*pages);
            for (size_t index = 0; index < order.size(); ++index) {
                // Positions count from 0 here; pageOf() adds the 1.
                pageIndex_.insert(order[index], static_cast<int>(index));
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // walk() and loadNames() both start from this member, so it is set before either can run.
        catalog_ = catalog;
        return walk(maxNodes);
    }

private:
    // The first catalog met wins, with the objects listed by number tried before those packed in
    // object streams.
    QByteArray findCatalog()
    {
        std::vector<qint64> objects = reader_.objectNumbers();
        for (auto it = reader_.objStmObjects().cbegin(); it != reader_.objStmObjects().cend(); ++it) {
            objects.push_back(it.key());
        }
        for (const qint64 object : objects) {
            const QByteArray dict = reader_.readObjDict(object);
            if (PdfImageExtractor::hasType(dict, QByteArrayLiteral("Catalog"), true)) {
                return dict;
            }
        }
        return {};
    }

    // The text of an object of any kind: a dictionary, or the value between "obj" and
    // "endobj" (an array, a string).
    QByteArray objectText(qint64 object)
    {
        // Packed objects have no "obj" keyword around them, so their text is returned as it is.
        const QByteArray packed = reader_.objStmObjects().value(object);
        if (!packed.isEmpty()) {
            return packed;
        }
        const std::optional<qint64> offset = reader_.offsetOf(object);
        if (!offset) {
            return {};
        }
        const detail::PdfByteSource& bytes = reader_.source();
        // Looked for only close to the offset, so an offset that points elsewhere gives empty text
        // and not the content of some distant object.
        const qint64 keyword = bytes.indexOf(QByteArrayLiteral("obj"), *offset, *offset + 32 + 3);
        if (keyword < 0) {
            return {};
        }
        const qint64 from = keyword + 3;
        qint64 i = from;
        while (i < bytes.size() && isSpace(bytes.at(i))) {
            ++i;
        }
        if (i + 1 < bytes.size() && bytes.at(i) == '<' && bytes.at(i + 1) == '<') {
            return reader_.readObjDict(object);
        }
        const qint64 end = bytes.indexOf(QByteArrayLiteral("endobj"), from, from + maxObjectText + 6);
        const qint64 stop = end < 0 ? std::min<qint64>(bytes.size(), from + maxObjectText)
                                    : std::min<qint64>(end, from + maxObjectText);
        const QByteArray text = bytes.read(from, stop - from);
        // Copies the bytes into an array of its own, so the result does not depend on the buffer
        // the read came from.
        return QByteArray(text.constData(), text.size()).trimmed();
    }

    // Follows one reference, not a chain, so objects that refer to each other cannot loop here. A
    // direct value comes back unchanged and a missing one as empty text, which lets callers test
    // just the first characters.
    QByteArray resolved(const std::optional<QByteArray>& value)
    {
        if (!value) {
            return {};
        }
        const std::optional<qint64> ref = PdfImageExtractor::resolveRef(value);
        return ref ? objectText(*ref) : *value;
    }

    // Reduces every form of destination to an array and looks up its first element: with "[12 0 R
    // /Fit]" and object 12 third in page order, the stored index 2 gives page 3. A name is looked
    // up once, so a name that leads to another name ends without a page. So does a first element
    // that is not a reference to a known page.
    std::optional<int> pageOf(const QByteArray& destination)
    {
        QByteArray value = destination;
        // A named destination's entry may be a dictionary holding the array as /D.
        if (value.startsWith("<<")) {
            value = resolved(PdfImageExtractor::topLevelVal(value, "/D"));
        }
        if (value.startsWith('/') || value.startsWith('(') || (value.startsWith('<') && !value.startsWith("<<"))) {
            value = named(value);
            if (value.startsWith("<<")) {
                value = resolved(PdfImageExtractor::topLevelVal(value, "/D"));
            }
        }
        if (!value.startsWith('[')) {
            return std::nullopt;
        }
        const std::vector<QByteArray> parts = elements(inside(value));
        if (parts.empty()) {
            return std::nullopt;
        }
        const std::optional<qint64> page = PdfImageExtractor::resolveRef(parts.front());
        if (!page) {
            return std::nullopt;
        }
        const auto found = pageIndex_.constFind(*page);
        return found == pageIndex_.constEnd() ? std::nullopt : std::optional<int>(*found + 1);
    }

    QByteArray named(const QByteArray& name)
    {
        if (!namesLoaded_) {
            // Set before loading, so the names are gone through once even when none are found.
            namesLoaded_ = true;
            loadNames();
        }
        // Names and strings share one table: "/Chap1" and "(Chap1)" both look for the bytes Chap1.
        const std::optional<QByteArray> key = name.startsWith('/') ? std::optional<QByteArray>(nameKey(name)) : stringBytes(name);
        return key ? resolved(names_.value(*key)) : QByteArray();
    }

    // The old /Dests dictionary and the /Names /Dests name tree, walked with a stack.
    void loadNames()
    {
        const QByteArray dests = resolved(PdfImageExtractor::topLevelVal(catalog_, "/Dests"));
        if (dests.startsWith("<<")) {
            const std::vector<QByteArray> parts = elements(dests.mid(2, dests.size() - 4));
            // Keys and values alternate, and a last key without a value is dropped. Values are
            // stored as raw text and resolved in named(), so destinations no entry uses are never
            // fetched.
            for (size_t i = 0; i + 1 < parts.size(); i += 2) {
                if (parts[i].startsWith('/')) {
                    names_.insert(nameKey(parts[i]), parts[i + 1]);
                }
            }
        }
        const QByteArray nameDict = resolved(PdfImageExtractor::topLevelVal(catalog_, "/Names"));
        if (!nameDict.startsWith("<<")) {
            return;
        }
        const std::optional<QByteArray> root = PdfImageExtractor::topLevelVal(nameDict, "/Dests");
        if (!root) {
            return;
        }
        std::vector<QByteArray> stack{*root};
        QSet<qint64> seen;
        int visits = 0;
        while (!stack.empty() && ++visits <= maxNameTreeNodes) {
            const QByteArray value = stack.back();
            stack.pop_back();
            // Only references can lead back to an earlier node; a dictionary written directly in
            // its parent has no number to record.
            if (const std::optional<qint64> ref = PdfImageExtractor::resolveRef(value)) {
                if (seen.contains(*ref)) {
                    continue; // a node listed under itself
                }
                seen.insert(*ref);
            }
            const QByteArray node = resolved(value);
            if (!node.startsWith("<<")) {
                continue;
            }
            const QByteArray pairs = resolved(PdfImageExtractor::topLevelVal(node, "/Names"));
            if (pairs.startsWith('[')) {
                const std::vector<QByteArray> parts = elements(inside(pairs));
                // "[(a) 5 0 R (b) 6 0 R]" gives four elements, since each reference is one, and so
                // the pairs a to "5 0 R" and b to "6 0 R".
                for (size_t i = 0; i + 1 < parts.size(); i += 2) {
                    if (const std::optional<QByteArray> key = stringBytes(parts[i])) {
                        names_.insert(*key, parts[i + 1]);
                    }
                }
            }
            const QByteArray kids = resolved(PdfImageExtractor::topLevelVal(node, "/Kids"));
            if (kids.startsWith('[')) {
                const std::vector<QByteArray> parts = elements(inside(kids));
                // Pushed in reverse so that the first kid is popped first. Nodes are thus read in
                // document order, and of two equal keys the later one stays.
                for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
                    stack.push_back(*it);
                }
            }
        }
    }

    // Depth first without recursion: each frame is the first item of a list and the list
    // that receives it, filled in place; children go on the stack once their list is whole.
    QList<PdfOutlineNode> walk(int maxNodes)
    {
        QList<PdfOutlineNode> roots;
        const QByteArray outlines = resolved(PdfImageExtractor::topLevelVal(catalog_, "/Outlines"));
        if (!outlines.startsWith("<<")) {
            // No outline is an answer too: an empty list, not none.
            return roots;
        }
        struct Frame {
            std::optional<qint64> first;
            QList<PdfOutlineNode>* into;
        };
        std::vector<Frame> stack{{PdfImageExtractor::resolveRef(PdfImageExtractor::topLevelVal(outlines, "/First")), &roots}};
        // Shared by all lists, so an item linked from two places appears where it is reached
        // first.
        QSet<qint64> seen;
        int visited = 0;
        while (!stack.empty() && visited < maxNodes) {
            const Frame frame = stack.back();
            stack.pop_back();
            std::vector<std::optional<qint64>> firstChildren;
            // The limit counts items over the whole tree. With maxNodes 3 and four top-level
            // items, the first three are kept and their children are not read.
            for (std::optional<qint64> item = frame.first; item && !seen.contains(*item) && visited < maxNodes; ++visited) {
                seen.insert(*item);
                const QByteArray dict = reader_.readObjDict(*item);
                PdfOutlineNode node;
                // pdfTeX writes each title as an object of its own ("/Title 17 0 R").
                if (const std::optional<QByteArray> title = stringBytes(resolved(PdfImageExtractor::topLevelVal(dict, "/Title")))) {
                    node.title = textString(*title);
                }
                node.destination = destinationOf(dict);
                frame.into->append(std::move(node));
                firstChildren.push_back(PdfImageExtractor::resolveRef(PdfImageExtractor::topLevelVal(dict, "/First")));
                item = PdfImageExtractor::resolveRef(PdfImageExtractor::topLevelVal(dict, "/Next"));
            }
            for (size_t row = 0; row < firstChildren.size(); ++row) {
                if (firstChildren[row]) {
                    // Row n of firstChildren belongs to node n, because each list is empty when
                    // its frame starts. These pointers are taken after the last append, which
                    // could otherwise move the nodes and leave them dangling.
                    stack.push_back({firstChildren[row], &(*frame.into)[qsizetype(row)].children});
                }
            }
        }
        return roots;
    }

    // /Dest decides when it is there, even if it leads to no page; /A is looked at only without
    // it. Actions other than /GoTo, such as a web link, give no page.
    std::optional<int> destinationOf(const QByteArray& item)
    {
        if (const std::optional<QByteArray> dest = PdfImageExtractor::topLevelVal(item, "/Dest")) {
            return pageOf(resolved(dest));
        }
        const QByteArray action = resolved(PdfImageExtractor::topLevelVal(item, "/A"));
        if (!action.startsWith("<<") || PdfImageExtractor::topLevelVal(action, "/S") != QByteArrayLiteral("/GoTo")) {
            return std::nullopt;
        }
        return pageOf(resolved(PdfImageExtractor::topLevelVal(action, "/D")));
    }

    PdfImageExtractor reader_;
    QByteArray catalog_;
    QHash<qint64, int> pageIndex_;
    // Decoded key to the raw text of its destination, which may still be a reference.
    QHash<QByteArray, QByteArray> names_;
    bool namesLoaded_ = false;
};

} // namespace

std::optional<QList<PdfOutlineNode>> PdfOutlineReader::read(const QByteArray& bytes, int maxNodes)
{
    OutlineWalk walk(bytes);
    return walk.run(maxNodes);
}

std::optional<QList<PdfOutlineNode>> PdfOutlineReader::readFile(const QString& path, int maxNodes)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || file->size() <= 0) {
        return std::nullopt;
    }
    // Read through a window, never mapped: a file cut short or on a drive that goes away
    // while it is read must fail the read, not end the app. A failed read leaves the
    // outline to the engine.
    OutlineWalk walk{detail::PdfByteSource(std::move(file))};
    std::optional<QList<PdfOutlineNode>> outline = walk.run(maxNodes);
    // Asked after the walk, since a read that fails midway can look like a shorter outline.
    if (walk.readFailed()) {
        return std::nullopt;
    }
    return outline;
}
