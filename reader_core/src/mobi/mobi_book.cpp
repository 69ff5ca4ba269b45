/*
 * Presents an opened MOBI container as numbered sections, a table of contents, resources and link
 * targets. Older books are one text, cut at its page breaks and kept in memory in text_; KF8 books
 * are skeletons with fragments, read from the container when a section is asked for. open picks
 * the layout once, and afterwards a set text_ marks the older one. Sections, anchors, fragments
 * and progress are measured in bytes of the undecoded text, so cutting and inserting must come
 * before decoding.
 */
#include "reader_core/src/mobi/mobi_book.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/publication/publication_toc_item.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>

namespace {
// Matches the tag with or without its mbp prefix. It is used twice, to find the section bounds in
// the bytes and to remove the tags from the decoded text.
const QRegularExpression& pageBreak()
{
    static const QRegularExpression re(QStringLiteral("<\\s*(?:mbp:)?pagebreak[^>]*>"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The pattern lets through any word character; base32 then refuses those that are no digits.
const QRegularExpression& kindlePosition()
{
    static const QRegularExpression re(QStringLiteral("^kindle:pos:fid:(\\w+):off:(\\w+)$"));
    return re;
}

// Base 32 digits in upper case, filled with zeros on the left: 35 with width 4 gives "0013". A
// longer number is not shortened.
QString padded(quint64 value, int width)
{
    return QString::number(value, 32).toUpper().rightJustified(width, QLatin1Char('0'));
}

// Fails on characters beyond V, on an underscore and on numbers too large for 64 bits, with the
// link attached to the error.
quint64 base32(const QString& digits, const QString& link, const QString& message)
{
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 32);
    if (!ok)
        throw FormatError(message, link);
    return value;
}

// (fid, offset) of a kindle:pos link.
std::pair<quint64, quint64> parsePosition(const QString& link)
{
    const auto match = kindlePosition().match(link);
    if (!match.hasMatch())
        throw FormatError(QStringLiteral("Invalid Kindle position"), link);
    const QString message = QStringLiteral("Invalid Kindle position");
    return {base32(match.captured(1), link, message), base32(match.captured(2), link, message)};
}
}

// The counterpart of parsePosition, used for the links in the table of contents. Fragment 1 with
// offset 40 gives "kindle:pos:fid:0001:off:0000000018".
QString MobiBook::makeKindlePosition(quint64 fragmentId, quint64 offset)
{
    return QStringLiteral("kindle:pos:fid:") + padded(fragmentId, 4) + QStringLiteral(":off:") + padded(offset, 10);
}

std::unique_ptr<MobiBook> MobiBook::open(const QString& path)
{
    std::unique_ptr<MobiBook> book(new MobiBook(MobiContainer::open(path)));
    try {
        if (book->legacy())
            book->initLegacy();
        else
            book->initKf8();
    } catch (...) {
        // The book is not handed out when its setup fails, so the container is closed here before
        // the error goes on.
        book->container_->close();
        throw;
    }
    return book;
}

bool MobiBook::legacy() const
{
    const MobiHeader& h = container_->header();
    return h.palmDoc() || h.version() < 8;
}

// Joins the text records, cuts them into sections and collects the places that links point to.
void MobiBook::initLegacy()
{
    QByteArray text;
    for (int i = 0; i < container_->textRecordCount(); ++i)
        text.append(container_->textRecord(i));
    if (text.startsWith("%MOP"))
        throw UnsupportedError(QStringLiteral("Kindle Print Replica contains PDF content"));
    // Latin-1 turns each byte into exactly one character, so match positions are byte offsets
    // whatever encoding the book uses. Decoding properly here would shift them.
    const QString latin = QString::fromLatin1(text);
    // Each page break starts a new section and the bounds have no gaps: 100 bytes with breaks at
    // 30 and 70 give sections at 0, 30 and 70 with sizes 30, 40 and 30. A break at 0 gives an
    // empty first section.
    QList<qint64> bounds{0};
    for (auto it = pageBreak().globalMatch(latin); it.hasNext();)
        bounds.append(it.next().capturedStart());
    bounds.append(latin.size());
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
        sections_.append({bounds.at(i), bounds.at(i + 1) - bounds.at(i), 0, {}});

    static const QRegularExpression filepos(QStringLiteral("<[^<>]+filepos=['\"]{0,1}(\\d+)[^<>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Compares the digits as written, so "0100" and "100" both get an anchor. target() builds the
    // id from the link's own spelling and needs to find it.
    QSet<QString> seen;
    for (auto it = filepos.globalMatch(latin); it.hasNext();) {
        const QString digits = it.next().captured(1);
        if (seen.contains(digits))
            continue;
        seen.insert(digits);
        bool ok = false;
        const qint64 value = digits.toLongLong(&ok);
        // Numbers too large for 64 bits are dropped without an error.
        if (ok)
            anchors_.append({digits, value});
    }
    // sectionText copies the text front to back between anchors and depends on this ascending
    // order.
    std::stable_sort(anchors_.begin(), anchors_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // Set only for this layout; sectionText and manifest use its presence to tell the two apart.
    text_ = std::move(text);
}

// Reads the flows, then the skeletons with their fragments, then the navigation. Inconsistent
// tables throw, so open fails instead of giving a partial book.
void MobiBook::initKf8()
{
    const MobiHeader& h = container_->header();
    const quint32 fdst = h.field(192, 0xFFFFFFFF);
    // Without a flow table, or with fewer than two flows, the whole text is flow 0.
    if (fdst == 0xFFFFFFFF || h.field(196) < 2) {
        flows_.append({0, h.textLength()});
    } else {
        const QByteArray record = container_->record(int(fdst));
        const MobiBytes bytes(record);
        if (bytes.length() < 4 || bytes.magic() != QLatin1String("FDST"))
            throw FormatError(QStringLiteral("Invalid KF8 FDST signature"));
        const quint32 count = bytes.uint32(8);
        // The table is checked as a whole before the loop reads it. The product is taken in 64
        // bits because count times 8 can exceed 32.
        bytes.require(12, qint64(count) * 8);
        qint64 previousEnd = 0;
        for (quint32 i = 0; i < count; ++i) {
            const qint64 start = bytes.uint32(12 + 8 * qint64(i));
            const qint64 end = bytes.uint32(16 + 8 * qint64(i));
            // Flows must be in order and must not overlap; gaps and empty flows are accepted.
            if (end < start || start < previousEnd)
                throw FormatError(QStringLiteral("Invalid KF8 flow offsets"));
            flows_.append({start, end});
            previousEnd = end;
        }
    }

    const MobiIndex skeletons = container_->index(int(h.field(252)));
    const MobiIndex fragments = container_->index(int(h.field(248)));
    // Fragments belong to skeletons by order alone, each skeleton taking the next count of them:
    // counts 2 and 3 take fragments 0 to 1 and 2 to 4. One wrong count would shift all later
    // sections, so too few or left over fragments are errors.
    qsizetype used = 0;
    for (const MobiIndexEntry& skeleton : skeletons.entries) {
        const auto countIt = skeleton.tags.constFind(1);
        if (countIt == skeleton.tags.constEnd() || countIt->isEmpty())
            throw FormatError(QStringLiteral("Missing MOBI index tag 1"));
        const qint64 count = countIt->first();
        if (used + count > fragments.entries.size())
            throw FormatError(QStringLiteral("KF8 skeleton references missing fragments"));
        MobiSectionData section;
        qint64 total = 0;
        for (qint64 k = 0; k < count; ++k) {
            const MobiIndexEntry& entry = fragments.entries.at(used + k);
            bool ok = false;
            // The label is the insertion position in decimal, counted from the start of the whole
            // text and not of the section.
            const qint64 insert = entry.label.toLongLong(&ok, 10);
            if (!ok)
                throw FormatError(QStringLiteral("Invalid KF8 fragment insertion offset"));
            MobiFragment fragment;
            fragment.insertPosition = insert;
            fragment.id = entry.value(4);
            fragment.offset = entry.value(6, 0);
            fragment.length = entry.value(6, 1);
            total += fragment.length;
            section.fragments.append(fragment);
        }
        section.start = skeleton.value(6, 0);
        section.skeletonLength = skeleton.value(6, 1);
        // In the raw text the skeleton is followed by its fragments, so a skeleton of 100 bytes
        // with fragments of 40 and 60 makes a section of 200.
        section.size = section.skeletonLength + total;
        sections_.append(section);
        used += count;
    }
    if (used != fragments.entries.size())
        throw FormatError(QStringLiteral("Unassigned KF8 fragments"));

    const quint32 ncxRecord = h.field(244, 0xFFFFFFFF);
    // Without navigation the table of contents stays empty, which is no error.
    if (ncxRecord == 0xFFFFFFFF)
        return;
    const MobiIndex ncx = container_->index(int(ncxRecord));
    // Entries name their parent by entry number; this turns the relation round so that tocItem can
    // go downwards. Children keep the order of the index.
    QHash<quint32, QList<int>> childrenOf;
    for (qsizetype k = 0; k < ncx.entries.size(); ++k) {
        const auto parent = ncx.entries.at(k).tags.value(21);
        if (!parent.isEmpty())
            childrenOf[parent.first()].append(int(k));
    }
    for (qsizetype j = 0; j < ncx.entries.size(); ++j) {
        const auto depth = ncx.entries.at(j).tags.value(4);
        // Only entries of depth 0 become top items; the others appear only through their parents.
        if (!depth.isEmpty() && depth.first() == 0) {
            QSet<int> inProgress;
            toc_.append(tocItem(ncx, childrenOf, int(j), inProgress));
        }
    }
}

// Builds one item and, by recursion, everything below it. inProgress holds the entries on the path
// from the top item to this one, so meeting an entry again means a cycle, and the size of the set
// is the current depth.
QVariantMap MobiBook::tocItem(const MobiIndex& ncx, const QHash<quint32, QList<int>>& childrenOf, int entryNumber,
                              QSet<int>& inProgress) const
{
    if (inProgress.contains(entryNumber))
        throw FormatError(QStringLiteral("Cyclic KF8 navigation"));
    if (inProgress.size() >= PublicationTocItem::depthLimit)
        throw FormatError(QStringLiteral("KF8 navigation is nested too deeply"));
    inProgress.insert(entryNumber);
    const MobiIndexEntry& entry = ncx.entries.at(entryNumber);
    const auto position = entry.tags.value(6);
    if (position.size() < 2)
        throw FormatError(QStringLiteral("Missing KF8 navigation position"));
    QVariantList children;
    for (int k : childrenOf.value(quint32(entryNumber)))
        children.append(tocItem(ncx, childrenOf, k, inProgress));
    // Taken off the path again, so that siblings do not count towards each other's depth.
    inProgress.remove(entryNumber);
    return {{QStringLiteral("id"), QString::number(entryNumber)},
            {QStringLiteral("label"), ncx.cncx.value(entry.value(3))},
            {QStringLiteral("href"), makeKindlePosition(position.at(0), position.at(1))},
            {QStringLiteral("children"), children}};
}

// Puts the markup of one section together from bytes and decodes it last.
QString MobiBook::sectionText(int index)
{
    if (index < 0 || index >= sections_.size())
        throw RangeError(QStringLiteral("Invalid MOBI section: %1").arg(index));
    const MobiSectionData& s = sections_.at(index);
    const MobiHeader& h = container_->header();
    if (text_) {
        const QByteArray& text = *text_;
        QByteArray out;
        qint64 cut = s.start;
        const qint64 end = s.start + s.size;
        // Puts an anchor at each link target in the section. With a section from 30 to 70 and a
        // target at 50, bytes 30 to 49 are followed by the anchor filepos50 and then bytes 50 to
        // 69. A target at exactly 70 belongs to the next section.
        for (const auto& [digits, offset] : anchors_) {
            if (offset < s.start || offset >= end)
                continue;
            out.append(text.constData() + cut, offset - cut);
            out.append("<a id=\"filepos").append(digits.toLatin1()).append("\"></a>");
            cut = offset;
        }
        out.append(text.constData() + cut, end - cut);
        return h.decode(out).remove(pageBreak());
    }
    const QByteArray raw = container_->raw(s.start, s.start + s.size);
    QByteArray text = raw.first(std::min<qint64>(s.skeletonLength, raw.size()));
    for (const MobiFragment& fragment : s.fragments) {
        // Fragments go in one after another, and each position counts those already inserted. For
        // a section at 1000 with a skeleton of 100, a fragment of 40 at 1060 goes in at 60; the
        // next one, at 1100, lands at 100, right behind it.
        const qint64 p = fragment.insertPosition - s.start;
        const qint64 from = s.skeletonLength + fragment.offset;
        // A position equal to the current size is allowed and appends the fragment.
        if (p < 0 || p > text.size() || from < 0 || from + fragment.length > raw.size())
            throw FormatError(QStringLiteral("KF8 fragment exceeds skeleton or raw section"));
        text.insert(p, raw.constData() + from, fragment.length);
    }
    return h.decode(text);
}

QVariantMap MobiBook::manifest() const
{
    const MobiHeader& h = container_->header();
    QVariantList sections;
    // A KF8 section without fragments is marked as not linear; sections of older books are all
    // linear.
    for (const MobiSectionData& s : sections_)
        sections.append(QVariantMap{{QStringLiteral("size"), s.size},
                                    {QStringLiteral("linear"), text_.has_value() || !s.fragments.isEmpty()}});
    QVariantMap resources;
    // Embedded resources are numbered from 1 and flows from 0, which resource() has to mirror.
    // Embedded ones are listed with size 0, while flows get their real size.
    const qint64 start = container_->resourceStart();
    for (qint64 r = start; r < container_->database().recordCount(); ++r)
        resources.insert(QStringLiteral("kindle:embed:") + mobiBase32(quint64(r - start + 1)), 0);
    for (qsizetype k = 0; k < flows_.size(); ++k)
        resources.insert(QStringLiteral("kindle:flow:") + mobiBase32(quint64(k)), flows_.at(k).second - flows_.at(k).first);
    const QString title = h.title();
    return {
        {QStringLiteral("title"), title.isEmpty() ? container_->database().title() : title},
        {QStringLiteral("authors"), h.authors()},
        {QStringLiteral("identifier"), QString::number(h.field(32))},
        {QStringLiteral("language"), h.text(524).value_or(QString())},
        {QStringLiteral("description"), h.text(103).value_or(QString())},
        {QStringLiteral("direction"), h.text(527).value_or(QStringLiteral("ltr"))},
        {QStringLiteral("fixed"), h.text(122) == QStringLiteral("true")},
        {QStringLiteral("version"), h.version()},
        {QStringLiteral("sections"), sections},
        {QStringLiteral("toc"), toc_},
        {QStringLiteral("resources"), resources},
    };
}

// Turns a link into a section number and an attribute with the value to look for in that section's
// markup.
QVariantMap MobiBook::target(const QString& link)
{
    if (link.startsWith(QLatin1String("filepos:"))) {
        const QString digits = link.mid(8);
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        if (!ok)
            throw FormatError(QStringLiteral("MOBI filepos target is outside the book"), link);
        // The sections follow each other without gaps, so the first one that ends behind n
        // contains it. An n equal to a section's end falls into the next.
        for (qsizetype i = 0; i < sections_.size(); ++i) {
            if (sections_.at(i).start + sections_.at(i).size > n)
                return {{QStringLiteral("section"), int(i)}, {QStringLiteral("attribute"), QStringLiteral("id")},
                        {QStringLiteral("value"), QStringLiteral("filepos") + digits}};
        }
        throw FormatError(QStringLiteral("MOBI filepos target is outside the book"));
    }
    const auto [fid, offset] = parsePosition(link);
    for (qsizetype i = 0; i < sections_.size(); ++i) {
        const MobiSectionData& s = sections_.at(i);
        for (const MobiFragment& fragment : s.fragments) {
            if (fragment.id != fid)
                continue;
            const qint64 from = s.start + s.skeletonLength + fragment.offset;
            const QByteArray bytes = container_->raw(from, from + fragment.length);
            // An offset equal to the length passes here, but leaves no text and so fails below for
            // want of an element.
            if (offset > quint64(bytes.size()))
                throw FormatError(QStringLiteral("Kindle position exceeds fragment"));
            const QString text = container_->header().decode(QByteArrayView(bytes).sliced(qsizetype(offset)));
            static const QRegularExpression attribute(QStringLiteral("\\s(id|name|aid)\\s*=\\s*['\"]([^'\"]*)['\"]"),
                                                      QRegularExpression::CaseInsensitiveOption);
            // Decoding starts at the position, so the first id, name or aid at or behind it is the
            // target.
            const auto match = attribute.match(text);
            if (!match.hasMatch())
                throw FormatError(QStringLiteral("Kindle position has no source element"));
            return {{QStringLiteral("section"), int(i)}, {QStringLiteral("attribute"), match.captured(1).toLower()},
                    {QStringLiteral("value"), match.captured(2)}};
        }
    }
    throw FormatError(QStringLiteral("Missing Kindle fragment"));
}

// A mime suffix on the link is accepted and ignored.
QByteArray MobiBook::resource(const QString& link)
{
    static const QRegularExpression re(QStringLiteral("^kindle:(flow|embed):(\\w+)(?:\\?mime=[\\w/+.-]+)?$"));
    const auto match = re.match(link);
    if (!match.hasMatch())
        throw FormatError(QStringLiteral("Invalid Kindle resource"), link);
    const quint64 number = base32(match.captured(2), link, QStringLiteral("Invalid Kindle resource"));
    if (match.captured(1) == QLatin1String("embed")) {
        // Embedded numbers start at 1, so 0001 is the container's resource 0 and number 0 has no
        // resource.
        if (number == 0)
            throw RangeError(QStringLiteral("Invalid resource number: -1"));
        return container_->resource(qint64(number) - 1);
    }
    if (number >= quint64(flows_.size()))
        throw FormatError(QStringLiteral("Missing Kindle flow"));
    const auto& flow = flows_.at(qsizetype(number));
    return container_->raw(flow.first, flow.second);
}

// Maps each position to its share of the book from 0 to 1, or to an error text. A bad position
// affects only its own entry, so callers must check the type of each value.
QVariantMap MobiBook::sourceProgress(const QStringList& positions) const
{
    // Start and length of each fragment by id, with the start counted over the sizes of all
    // sections before it.
    std::map<quint32, std::pair<qint64, qint64>> fragments;
    qint64 total = 0;
    for (const MobiSectionData& s : sections_) {
        for (const MobiFragment& fragment : s.fragments)
            fragments[fragment.id] = {total + s.skeletonLength + fragment.offset, fragment.length};
        total += s.size;
    }
    QVariantMap result;
    for (const QString& text : positions) {
        try {
            qint64 e = 0;
            static const QRegularExpression fileposDigits(QStringLiteral("^filepos:(\\d+)$"));
            const auto filepos = fileposDigits.match(text);
            if (filepos.hasMatch()) {
                bool ok = false;
                e = filepos.captured(1).toLongLong(&ok);
                if (!ok)
                    throw FormatError(QStringLiteral("MOBI position is outside the book"));
            } else {
                const auto [fid, offset] = parsePosition(text);
                const auto it = fragments.find(quint32(fid));
                // The lookup cuts the id down to 32 bits, so 4294967297 would find fragment 1; the
                // range check rejects such ids.
                if (fid > 0xFFFFFFFFull || it == fragments.end())
                    throw FormatError(QStringLiteral("Missing Kindle fragment"));
                if (offset > quint64(it->second.second))
                    throw FormatError(QStringLiteral("Kindle position exceeds fragment"));
                e = it->second.first + qint64(offset);
            }
            // The very end of the book is valid and gives 1.0. Byte 250 of 1000 gives 0.25, and a
            // book without text gives 0 instead of a division by zero.
            if (e < 0 || e > total)
                throw FormatError(QStringLiteral("MOBI position is outside the book"));
            result.insert(text, total == 0 ? 0.0 : double(e) / double(total));
        } catch (const std::exception& error) {
            result.insert(text, errorText(error));
        }
    }
    return result;
}
