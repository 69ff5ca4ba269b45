/*
 * Finds the objects of a PDF through its cross-reference sections, walks its page tree and tells a
 * prefetch callback which byte ranges will be needed soon. load() follows the chain of sections
 * from the file's end and fills entries_, which maps an object number to its place; dict(),
 * streamData(), objectSpan() and the other lookups go by that map, so load() has to come first.
 * walkTree() calls load() on its first run and keeps its position in walk_, so that later calls go
 * on from there, while walkDict() feeds it nodes and prefetches their kids. Scanned bytes, decoded
 * bytes and table entries are counted across calls to bound the work a file can cause.
 */
#include "app/service/pdf/pdf_xref_reader.h"

#include "app/service/pdf/pdf_image_extractor.h"
#include "app/service/pdf/pdf_stream_filters.h"

#include <QList>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace detail {

namespace {

bool xrefIsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool xrefIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits past this many are no offset, count or object number of a file this size.
constexpr int kXrefMaxDigits = 15;

// Every whole number in `text` ("[0 12 40 3]"), at most `most` of them.
std::vector<qint64> xrefIntegers(const QByteArray& text, std::size_t most)
{
    std::vector<qint64> out;
    qsizetype i = 0;
    // Whatever is not a digit separates numbers, brackets included.
    while (i < text.size() && out.size() < most) {
        if (!xrefIsDigit(text[i])) {
            ++i;
            continue;
        }
        qint64 value = 0;
        int digits = 0;
        while (i < text.size() && xrefIsDigit(text[i])) {
            // Digits past the cap are still consumed, so that a long run is not split into two
            // numbers; one such run voids the whole list.
            if (++digits <= kXrefMaxDigits) {
                value = value * 10 + (text[i] - '0');
            }
            ++i;
        }
        if (digits > kXrefMaxDigits) {
            return {};
        }
        out.push_back(value);
    }
    return out;
}

} // namespace

// The budget asks source_ for the size because the parameter has been moved from by then, which
// needs source_ to be declared before scanBudget_. It is four times the file's size, with a floor
// for small files.
PdfXrefReader::PdfXrefReader(PdfByteSource source)
    : source_(std::move(source)), scanBudget_(std::max(kMinScanBudget, 4 * source_.size()))
{
}

qint64 PdfXrefReader::skipSpace(qint64 i, qint64 limit) const
{
    // Clamping here lets callers pass bounds such as offset + 64 near the file's end. A position
    // already past the limit comes back unchanged.
    limit = std::min(limit, source_.size());
    while (i < limit && xrefIsSpace(source_.at(i))) {
        ++i;
    }
    return i;
}

// Gives the number at `i` and the position after it: 12 and 2 for "12 0 obj" at position 0. No
// digit, or a sixteenth one, gives none, so a value stays below 10^15 and adding it to an offset
// cannot overflow.
std::optional<std::pair<qint64, qint64>> PdfXrefReader::integerAt(qint64 i) const
{
    qint64 value = 0;
    qint64 j = i;
    while (j < source_.size() && xrefIsDigit(source_.at(j))) {
        if (j - i == kXrefMaxDigits) {
            return std::nullopt;
        }
        value = value * 10 + (source_.at(j) - '0');
        ++j;
    }
    if (j == i) {
        return std::nullopt;
    }
    return std::make_pair(value, j);
}

// Fills entries_, root_, encrypted_ and offsets_. It succeeds when at least one section could be
// read and no read failed; a broken section is passed over, though entries it gave before breaking
// off stay.
bool PdfXrefReader::load()
{
    const qint64 size = source_.size();
    // The keyword is sought in the last 4096 bytes, and its last occurrence counts, because each
    // update appended to a PDF writes one of its own.
    const qint64 tailStart = std::max<qint64>(0, size - 4096);
    const QByteArray tail = source_.read(tailStart, size - tailStart);
    const qsizetype keyword = tail.lastIndexOf("startxref");
    if (keyword < 0) {
        return false;
    }
    // 9 is the length of "startxref".
    const std::optional<std::pair<qint64, qint64>> start = integerAt(skipSpace(tailStart + keyword + 9, size));
    if (!start) {
        return false;
    }
    // Newest first: a section's own entries, then a hybrid file's stream, then /Prev.
    std::vector<qint64> pending{start->first};
    // Offsets already visited: a /Prev that leads back to one of them is dropped instead of
    // looping.
    QSet<qint64> seen;
    int sections = 0;
    bool any = false;
    while (!pending.empty() && sections < kMaxSections && !readFailed()) {
        const qint64 offset = pending.back();
        pending.pop_back();
        if (offset < 0 || offset >= size || seen.contains(offset)) {
            continue;
        }
        seen.insert(offset);
        ++sections;
        const std::optional<QByteArray> trailer = readSection(offset);
        if (!trailer) {
            continue;
        }
        any = true;
        // The newest trailer that names a root decides. /Encrypt, in contrast, counts in whichever
        // section it appears.
        if (!root_) {
            root_ = PdfImageExtractor::resolveRef(PdfImageExtractor::dictVal(*trailer, QByteArrayLiteral("/Root")));
        }
        encrypted_ = encrypted_ || PdfImageExtractor::dictVal(*trailer, QByteArrayLiteral("/Encrypt")).has_value();
        // The last one pushed is read first, so /XRefStm goes after /Prev: its entries then win
        // over those of the older sections.
        if (const std::optional<qint64> prev = PdfImageExtractor::intVal(*trailer, QByteArrayLiteral("/Prev"))) {
            pending.push_back(*prev);
        }
        if (const std::optional<qint64> stream = PdfImageExtractor::intVal(*trailer, QByteArrayLiteral("/XRefStm"))) {
            pending.push_back(*stream);
        }
    }
    // The sections say where objects begin but not where they end, so the starts of objects and
    // sections are sorted here, and objectSpan() takes the next start as an object's end.
    offsets_.clear();
    offsets_.reserve(std::size_t(entries_.size() + seen.size() + 1));
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (it->type == 1 && it->at >= 0 && it->at < size) {
            offsets_.push_back(it->at);
        }
    }
    for (const qint64 section : seen) {
        offsets_.push_back(section);
    }
    // The file's size closes the span of the last object.
    offsets_.push_back(size);
    std::sort(offsets_.begin(), offsets_.end());
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
    return any && !readFailed();
}

// Gives the range from an object's start to the next known start, cut to `most`: with starts at
// 15, 80 and 200, the object at 80 spans 120 bytes. That may include filler after the object. An
// object kept in an object stream gives the range of that stream.
std::optional<PdfByteSpan> PdfXrefReader::objectSpan(qint64 object, qint64 most) const
{
    Entry entry = entries_.value(object);
    if (entry.type == 2) {
        // The stream's own entry, one step only: a stream listed inside a stream is none.
        entry = entries_.value(entry.at);
        // The stream has to be read whole before one of its objects can be, so the caller's cap
        // gives way to one for streams.
        most = kMaxPrefetchStream;
    }
    if (entry.type != 1 || entry.at < 0 || entry.at >= source_.size() || most <= 0) {
        return std::nullopt;
    }
    // Strictly greater than the object's own start, so the length is at least 1.
    const auto next = std::upper_bound(offsets_.begin(), offsets_.end(), entry.at);
    const qint64 end = next == offsets_.end() ? source_.size() : *next;
    return PdfByteSpan{entry.at, std::min(end - entry.at, most)};
}

// Widens a span to at least kEngineReadBytes, stopping at the file's end. The position must lie
// inside the file, which objectSpan() ensures; none stays none.
std::optional<PdfByteSpan> PdfXrefReader::engineReadOf(std::optional<PdfByteSpan> span) const
{
    if (span) {
        span->length = std::max(span->length, std::min(kEngineReadBytes, source_.size() - span->position));
    }
    return span;
}

// Tells prefetch_ the spans of up to `most` kids, starting at place `from`; callers test first
// that prefetch_ is set. With `from` 5 and `most` 10, places 5 to 24 are looked at.
void PdfXrefReader::prefetchKids(const std::vector<qint64>& kids, std::size_t from, QSet<qint64>& told, std::size_t most)
{
    std::vector<PdfByteSpan> spans;
    QSet<qint64> starts;
    most = std::min(most, std::size_t(kPrefetchBatch));
    // A look at a few places past the batch only: kids listed many times over cannot make
    // each call walk the whole list.
    const std::size_t end = std::min(kids.size(), from + 2 * most);
    for (std::size_t k = from; k < end && spans.size() < most; ++k) {
        if (told.contains(kids[k])) {
            continue;
        }
        // Marked even when no span is found, so that a kid without a place is not tried again on
        // each call.
        told.insert(kids[k]);
        const std::optional<PdfByteSpan> span = engineReadOf(objectSpan(kids[k], kPrefetchNodeBytes));
        // Kids kept in the same object stream share its start and need one request between them.
        if (span && !starts.contains(span->position)) {
            starts.insert(span->position);
            spans.push_back(*span);
        }
    }
    if (!spans.empty()) {
        prefetch_(std::move(spans));
    }
}

// The text at the offset tells the two forms apart: the keyword "xref" opens a table, and anything
// else is tried as an object holding a cross-reference stream.
std::optional<QByteArray> PdfXrefReader::readSection(qint64 offset)
{
    const qint64 at = skipSpace(offset, offset + 1024);
    if (source_.matches(at, "xref", 4)) {
        return readTable(at + 4);
    }
    return readXrefStream(at);
}

void PdfXrefReader::addEntry(qint64 object, const Entry& entry)
{
    // Sections are read newest first: an object already listed keeps its newer place.
    if (!entries_.contains(object)) {
        entries_.insert(object, entry);
    }
}

// Reads subsections until the keyword "trailer" and gives the text of the dictionary behind it.
// Each subsection starts with an object number and a count: "0 3" and three rows describe objects
// 0, 1 and 2. Rows are read token by token rather than by width, so unusual line ends do not shift
// them.
std::optional<QByteArray> PdfXrefReader::readTable(qint64 position)
{
    const qint64 size = source_.size();
    qint64 i = position;
    while (true) {
        i = skipSpace(i, size);
        if (source_.matches(i, "trailer", 7)) {
            const qint64 open = skipSpace(i + 7, i + 7 + 1024);
            if (!source_.matches(open, "<<", 2)) {
                return std::nullopt;
            }
            const QByteArray trailer = dictTextAt(open);
            return trailer.isEmpty() ? std::nullopt : std::optional<QByteArray>(trailer);
        }
        const std::optional<std::pair<qint64, qint64>> first = integerAt(i);
        const std::optional<std::pair<qint64, qint64>> count = first ? integerAt(skipSpace(first->second, size)) : std::nullopt;
        // Each entry takes 20 bytes; a count the rest of the file cannot hold is not one.
        if (!count || count->first > (size - count->second) / 18 || entries_.size() + count->first > kMaxEntries) {
            return std::nullopt;
        }
        i = count->second;
        for (qint64 k = 0; k < count->first; ++k) {
            const std::optional<std::pair<qint64, qint64>> offset = integerAt(skipSpace(i, size));
            const std::optional<std::pair<qint64, qint64>> generation =
                offset ? integerAt(skipSpace(offset->second, size)) : std::nullopt;
            if (!generation) {
                return std::nullopt;
            }
            i = skipSpace(generation->second, size);
            const char kind = source_.at(i++);
            if (kind == 'n') {
                addEntry(first->first + k, Entry{offset->first, 0, 1});
            } else if (kind == 'f') {
                // A free object is stored as a default Entry, the same value a lookup gives for an
                // unlisted one. Storing it still matters: it keeps an older section from bringing
                // a deleted object back.
                addEntry(first->first + k, Entry{});
            } else {
                return std::nullopt;
            }
        }
    }
}

// Reads a section stored as binary rows of fixed width and gives the stream's dictionary, which
// takes the trailer's place. /W [1 2 1] makes rows of 4 bytes: 01 01 2C 00 is type 1, offset 300
// and a third field of 0.
std::optional<QByteArray> PdfXrefReader::readXrefStream(qint64 position)
{
    const qint64 body = bodyOf(position);
    if (body < 0 || !source_.matches(body, "<<", 2)) {
        return std::nullopt;
    }
    const QByteArray dict = dictTextAt(body);
    if (dict.isEmpty() || !PdfImageExtractor::hasType(dict, QByteArrayLiteral("XRef"), true)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> data = decodedStream(dict, body + dict.size());
    const std::vector<qint64> widths =
        xrefIntegers(PdfImageExtractor::dictVal(dict, QByteArrayLiteral("/W")).value_or(QByteArray()), 3);
    // A field of more than 8 bytes would not fit the 64-bit value it is read into.
    if (!data || widths.size() != 3 || std::any_of(widths.begin(), widths.end(), [](qint64 w) { return w > 8; })) {
        return std::nullopt;
    }
    const qint64 width = widths[0] + widths[1] + widths[2];
    // Rows of no width would make the row count below a division by zero.
    if (width == 0) {
        return std::nullopt;
    }
    std::vector<qint64> index;
    if (const std::optional<QByteArray> listed = PdfImageExtractor::dictVal(dict, QByteArrayLiteral("/Index"))) {
        index = xrefIntegers(*listed, 2 * 65536);
    } else {
        // Without /Index the rows describe objects 0 to /Size - 1.
        index = {0, PdfImageExtractor::intVal(dict, QByteArrayLiteral("/Size")).value_or(0)};
    }
    const auto* bytes = reinterpret_cast<const uchar*>(data->constData());
    // Bounds the loops by the data at hand, whatever counts /Index claims; an incomplete row at
    // the end is left out.
    const qint64 rows = std::min(data->size() / width, kMaxEntries);
    qint64 row = 0;
    const auto field = [&](qint64 at, qint64 w) {
        qint64 value = 0;
        for (qint64 b = 0; b < w; ++b) {
            value = (value << 8) | bytes[at + b];
        }
        return value;
    };
    for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
        // `row` runs on through all pairs while `k` starts again in each: with /Index [0 1 5 2],
        // row 0 is object 0, and rows 1 and 2 are objects 5 and 6.
        for (qint64 k = 0; k < index[pair + 1] && row < rows; ++k, ++row) {
            if (entries_.size() >= kMaxEntries) {
                // A full map ends the reading but not the section: its dictionary still supplies
                // /Root and /Prev.
                return dict;
            }
            const qint64 at = row * width;
            // A first width of 0 leaves the type out of the rows, and each then counts as type 1.
            const qint64 type = widths[0] == 0 ? 1 : field(at, widths[0]);
            const qint64 second = field(at + widths[0], widths[1]);
            const qint64 third = field(at + widths[0] + widths[1], widths[2]);
            if (type == 1) {
                addEntry(index[pair] + k, Entry{second, 0, 1});
            } else if (type == 2) {
                addEntry(index[pair] + k, Entry{second, third, 2});
            } else if (type == 0) {
                // Rows of a type other than 0, 1 and 2 are not stored, so an older section may
                // still place the object.
                addEntry(index[pair] + k, Entry{});
            }
        }
    }
    return dict;
}

// Gives the text from the "<<" at `position` to its matching ">>", or nothing when it is not
// closed within kMaxObjectText. Callers test for the "<<" first and rely on the text starting
// exactly at `position`, since they add its size to find what follows the dictionary.
QByteArray PdfXrefReader::dictTextAt(qint64 position) const
{
    if (gaveUp()) {
        return {};
    }
    const qint64 limit = std::min(source_.size(), position + kMaxObjectText);
    int depth = 0;
    qint64 i = position;
    while (i + 1 < limit) {
        const char c = source_.at(i);
        if (c == '<' && source_.at(i + 1) == '<') {
            ++depth;
            i += 2;
        } else if (c == '>' && source_.at(i + 1) == '>') {
            i += 2;
            if (--depth <= 0) {
                // Scanned bytes are charged whether or not the dictionary is closed, so reading
                // one place again and again uses up the budget too.
                scanned_ += i - position;
                return depth == 0 ? source_.read(position, i - position) : QByteArray();
            }
        } else {
            ++i;
        }
    }
    scanned_ += i - position;
    return {};
}

// Steps over a header such as "12 0 obj" and gives the position of what follows, or -1. The number
// is not compared with the object wanted; streamPlace() does that for itself.
qint64 PdfXrefReader::bodyOf(qint64 offset) const
{
    const std::optional<std::pair<qint64, qint64>> number = integerAt(skipSpace(offset, offset + 64));
    const std::optional<std::pair<qint64, qint64>> generation =
        number ? integerAt(skipSpace(number->second, number->second + 64)) : std::nullopt;
    if (!generation) {
        return -1;
    }
    const qint64 keyword = skipSpace(generation->second, generation->second + 64);
    if (!source_.matches(keyword, "obj", 3)) {
        return -1;
    }
    return skipSpace(keyword + 3, keyword + 3 + 1024);
}

// Gives the value of an object that is just a whole number, at an offset or in an object stream.
// streamLength() uses it when /Length is a reference.
std::optional<qint64> PdfXrefReader::directInt(qint64 object)
{
    const Entry entry = entries_.value(object);
    if (entry.type == 1) {
        const qint64 body = bodyOf(entry.at);
        if (const std::optional<std::pair<qint64, qint64>> value = body >= 0 ? integerAt(body) : std::nullopt) {
            return value->first;
        }
    } else if (entry.type == 2) {
        bool ok = false;
        const qint64 value = objectInStream(entry.at, object).toLongLong(&ok);
        if (ok) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<qint64> PdfXrefReader::streamLength(const QByteArray& dict)
{
    std::optional<qint64> length = PdfImageExtractor::intVal(dict, QByteArrayLiteral("/Length"));
    if (!length) {
        if (const std::optional<qint64> ref =
                PdfImageExtractor::resolveRef(PdfImageExtractor::dictVal(dict, QByteArrayLiteral("/Length")))) {
            length = directInt(*ref);
        }
    }
    return length;
}

// Reads the still encoded bytes of a stream; `dictEnd` is the position right after the
// dictionary's ">>".
std::optional<QByteArray> PdfXrefReader::rawStream(const QByteArray& dict, qint64 dictEnd)
{
    qint64 i = skipSpace(dictEnd, dictEnd + 64);
    if (!source_.matches(i, "stream", 6)) {
        return std::nullopt;
    }
    i += 6;
    // CR LF, either one alone or no line end at all is accepted here; streamPlace() insists on the
    // LF.
    if (source_.at(i) == '\r') {
        ++i;
    }
    if (source_.at(i) == '\n') {
        ++i;
    }
    const std::optional<qint64> length = streamLength(dict);
    // Compared with what is left of the file before anything is read, so a false length cannot ask
    // for bytes past its end.
    if (!length || *length < 0 || *length > kMaxStreamBytes || *length > source_.size() - i) {
        return std::nullopt;
    }
    QByteArray data = source_.read(i, *length);
    return data;
}

std::optional<QByteArray> PdfXrefReader::decodedStream(const QByteArray& dict, qint64 dictEnd)
{
    const std::optional<QByteArray> raw = rawStream(dict, dictEnd);
    if (!raw) {
        return std::nullopt;
    }
    return decodedData(*raw, dict, kMaxStreamBytes);
}

// Decodes under the smaller of the caller's limit and what remains of kMaxInflatedTotal. inflated_
// adds up the output of successive calls, so many streams that each keep to their limit still meet
// a common cap.
std::optional<QByteArray> PdfXrefReader::decodedData(const QByteArray& raw, const QByteArray& dict, qint64 limit)
{
    const qint64 budget = std::min(limit, kMaxInflatedTotal - inflated_);
    if (budget <= 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> decoded = PdfStreamFilters::decode(raw, dict, budget, [this](const QByteArray& value) {
        // Only objects at an offset: one inside another object stream would read that
        // stream first, and so on down a chain the file chooses.
        const std::optional<qint64> ref = PdfImageExtractor::resolveRef(value);
        // this-> is needed, as plain `dict` is the parameter here.
        const QByteArray found = ref && entries_.value(*ref).type == 1 ? this->dict(*ref) : QByteArray();
        // An unresolved reference goes back as it came: as a filter it matches no name and refuses
        // the stream, as parameters it counts as none.
        return found.isEmpty() ? value : found;
    });
    if (decoded) {
        inflated_ += decoded->size();
    }
    return decoded;
}

// Finds where a stream's encoded bytes lie without reading them; `most` bounds their length. It
// asks more than rawStream(): the object number, an LF after "stream" and "endstream" behind the
// data all have to fit. Objects inside object streams are refused, as a PDF stream cannot be
// stored there.
std::optional<PdfXrefReader::StreamPlace> PdfXrefReader::streamPlace(qint64 object, qint64 most)
{
    const Entry entry = entries_.value(object);
    if (entry.type != 1 || entry.at < 0 || entry.at >= source_.size() || gaveUp()) {
        return std::nullopt;
    }
    // Sections that point beside the objects are what an engine rebuilds by a scan: the
    // header must name the object asked for.
    const std::optional<std::pair<qint64, qint64>> number = integerAt(skipSpace(entry.at, entry.at + 64));
    const qint64 body = bodyOf(entry.at);
    if (!number || number->first != object || body < 0 || !source_.matches(body, "<<", 2)) {
        return std::nullopt;
    }
    StreamPlace place;
    place.dict = dictTextAt(body);
    if (place.dict.isEmpty()) {
        return std::nullopt;
    }
    qint64 i = skipSpace(body + place.dict.size(), body + place.dict.size() + 64);
    if (!source_.matches(i, "stream", 6)) {
        return std::nullopt;
    }
    i += 6;
    if (source_.at(i) == '\r') {
        ++i;
    }
    // After a CR alone it would be unclear whether the data has begun, so the LF is required.
    if (source_.at(i) != '\n') {
        return std::nullopt;
    }
    ++i;
    const std::optional<qint64> length = streamLength(place.dict);
    if (!length || *length < 0 || *length > most || *length > source_.size() - i) {
        return std::nullopt;
    }
    // A length that lies ends the data elsewhere than at the keyword.
    const qint64 end = i + *length;
    if (!source_.matches(skipSpace(end, end + 64), "endstream", 9) || readFailed()) {
        return std::nullopt;
    }
    place.data = PdfByteSpan{i, *length};
    return place;
}

// Reads and decodes one stream; `limit` counts decoded bytes.
std::optional<QByteArray> PdfXrefReader::streamData(qint64 object, qint64 limit)
{
    if (limit <= 0) {
        return std::nullopt;
    }
    // Encoded text can be longer than what it holds, as hexadecimal takes two characters a byte,
    // so four times the limit is let through. The limit is capped before it is multiplied, which
    // keeps the product from overflowing.
    const std::optional<StreamPlace> place = streamPlace(object, std::min(kMaxStreamBytes, 4 * std::min(limit, kMaxStreamBytes)));
    if (!place) {
        return std::nullopt;
    }
    const QByteArray raw = source_.read(place->data.position, place->data.length);
    if (readFailed()) {
        return std::nullopt;
    }
    return decodedData(raw, place->dict, limit);
}

// Gives an object's text out of an object stream. The first request decodes the whole stream and
// splits it into streams_, from which later requests for its other objects are answered. In an
// encrypted file it gives nothing, and an object the stream does not hold comes back empty.
QByteArray PdfXrefReader::objectInStream(qint64 stream, qint64 object)
{
    if (encrypted_ || streamFailed_.contains(stream)) {
        return {};
    }
    auto found = streams_.constFind(stream);
    if (found == streams_.constEnd()) {
        const Entry entry = entries_.value(stream);
        // The containing stream must lie at an offset itself; one listed inside another stream is
        // refused.
        const qint64 body = entry.type == 1 ? bodyOf(entry.at) : -1;
        const QByteArray dict = body >= 0 && source_.matches(body, "<<", 2) ? dictTextAt(body) : QByteArray();
        const std::optional<qint64> count = PdfImageExtractor::intVal(dict, QByteArrayLiteral("/N"));
        const std::optional<qint64> first = PdfImageExtractor::intVal(dict, QByteArrayLiteral("/First"));
        const std::optional<QByteArray> data =
            PdfImageExtractor::hasType(dict, QByteArrayLiteral("ObjStm"), true) && count && first
                ? decodedStream(dict, body + dict.size())
                : std::nullopt;
        if (!data || *first > data->size()) {
            // Remembered, so that a broken stream is not decoded again for each object said to be
            // in it.
            streamFailed_.insert(stream, true);
            return {};
        }
        // The header holds pairs of object number and offset, counted from /First. With /First 11
        // and "11 0 12 25", object 11 takes bytes 11 to 35 and object 12 those from 36 to the end.
        const std::vector<qint64> header = xrefIntegers(data->left(*first), std::size_t(std::min<qint64>(*count, 1 << 20) * 2));
        QHash<qint64, QByteArray> objects;
        qint64 kept = 0;
        for (std::size_t k = 0; k + 1 < header.size(); k += 2) {
            const qint64 start = *first + header[k + 1];
            const qint64 end = k + 3 < header.size() ? *first + header[k + 3] : data->size();
            // Offsets that run backwards or leave the data cost just the object concerned; the
            // others are kept.
            if (start < 0 || start >= data->size() || end > data->size() || end < start) {
                continue;
            }
            QByteArray text = data->mid(start, end - start).trimmed();
            kept += text.size();
            objects.insert(header[k], std::move(text));
        }
        // Only a few streams are kept at once: a page tree's nodes sit in one or two.
        if (streams_.size() >= 8) {
            streams_.clear();
        }
        // Taken from the insertion, after any clearing, since clearing leaves earlier iterators
        // invalid.
        found = streams_.insert(stream, std::move(objects));
    }
    return found->value(object);
}

// Empties the whole cache when the new text would pass the cap, without tracking which entries
// were used last. Callers hold their own QByteArray, so clearing takes no text away from them.
void PdfXrefReader::keep(qint64 object, const QByteArray& text)
{
    if (cacheBytes_ + text.size() > kMaxCacheBytes) {
        cache_.clear();
        cacheBytes_ = 0;
    }
    cache_.insert(object, text);
    cacheBytes_ += text.size();
}

// Gives an object's text when it is a dictionary or a stream's dictionary, and an empty text
// otherwise. The answers are cached, so asking before load() would fix an empty one for good.
QByteArray PdfXrefReader::dict(qint64 object)
{
    if (const auto cached = cache_.constFind(object); cached != cache_.constEnd()) {
        return *cached;
    }
    const Entry entry = entries_.value(object);
    QByteArray text;
    if (entry.type == 1) {
        const qint64 body = bodyOf(entry.at);
        if (body >= 0 && source_.matches(body, "<<", 2)) {
            text = dictTextAt(body);
        }
    } else if (entry.type == 2) {
        const QByteArray inStream = objectInStream(entry.at, object);
        if (inStream.startsWith("<<")) {
            text = inStream;
        }
    }
    // Empty results are kept too, which spares a second search for a missing or broken object.
    keep(object, text);
    return text;
}

// Like dict(), but lets arrays through as well: these are the texts that can name further objects.
// Numbers, strings and names give nothing.
QByteArray PdfXrefReader::referringText(qint64 object)
{
    const Entry entry = entries_.value(object);
    if (entry.type == 2) {
        const QByteArray text = objectInStream(entry.at, object);
        return text.startsWith("<<") || text.startsWith('[') ? text : QByteArray();
    }
    const qint64 body = entry.type == 1 ? bodyOf(entry.at) : -1;
    if (body < 0) {
        return {};
    }
    if (source_.matches(body, "<<", 2)) {
        return dict(object);
    }
    if (source_.at(body) != '[') {
        return {};
    }
    // An array of references (a page's contents): up to its object's end.
    const std::optional<PdfByteSpan> span = objectSpan(object, 64 * 1024);
    const QByteArray text = span ? source_.read(body, span->position + span->length - body) : QByteArray();
    const qsizetype end = text.indexOf(']');
    return end < 0 ? QByteArray() : text.left(end + 1);
}

// Works for pages that walkTree() has already put into pages_; an index beyond them does nothing.
void PdfXrefReader::prefetchPage(int index)
{
    if (!prefetch_ || index < 0 || std::size_t(index) >= pages_.size()) {
        return;
    }
    prefetchPageObjects(pages_[std::size_t(index)], kPrefetchPageLevels);
}

// Goes out from the page level by level: first the page, then the objects it names, then what
// those name. A level's spans are told together before its texts are read, so that a remote source
// can fetch them side by side. The caps on bytes and on objects hold for all levels together.
void PdfXrefReader::prefetchPageObjects(qint64 page, int levels)
{
    std::vector<qint64> level{page};
    QSet<qint64> met{level.front()};
    qint64 left = kPrefetchPageBytes;
    for (int depth = 0; depth < levels && !level.empty() && !readFailed() && !gaveUp(); ++depth) {
        std::vector<PdfByteSpan> spans;
        for (const qint64 object : level) {
            std::optional<PdfByteSpan> span = engineReadOf(objectSpan(object, kMaxStreamBytes));
            if (span && left > 0) {
                // The span that crosses the byte cap is cut to what is left, and those after it
                // are not told.
                span->length = std::min(span->length, left);
                left -= span->length;
                spans.push_back(*span);
            }
        }
        if (!spans.empty()) {
            prefetch_(std::move(spans));
        }
        if (depth + 1 == levels) {
            break; // the last level's references are not read
        }
        std::vector<qint64> next;
        for (const qint64 object : level) {
            for (const qint64 named : PdfImageExtractor::references(referringText(object))) {
                if (int(met.size()) >= kPrefetchPageObjects) {
                    break;
                }
                // Pages name their /Parent, so without the test against treeObjects_ the prefetch
                // would climb the tree and come down on neighbouring pages.
                if (!met.contains(named) && !treeObjects_.contains(named)) {
                    met.insert(named);
                    next.push_back(named);
                }
            }
        }
        level = std::move(next);
    }
}

// The walk's state between calls. Each node's kids are listed once for the prefetch, and
// all lists together hold at most kMaxEntries.
struct PdfXrefReader::TreeWalk {
    TreeWalk(qint64 node, qint64 maxVisits) : walk(node, maxVisits) {}
    PdfImageExtractor::PageTreeWalk walk;
    std::optional<qint64> trustedCount; // the root's /Count, when an engine takes it
    // Reached through the indexes in listedAt rather than pointers, because adding a list may move
    // the others.
    std::vector<std::vector<qint64>> lists;
    QHash<qint64, std::pair<std::size_t, std::size_t>> listedAt; // a kid: its list and place
    QSet<qint64> listedNodes;
    // Kids already passed to the prefetch or found without a span.
    QSet<qint64> told;
    qint64 listedKids = 0;
    bool firstPageTold = false;
    std::size_t wanted = 0; // the pages the running walk goes to
};

// Defined here, where TreeWalk is complete: the unique_ptr to it cannot be destroyed where the
// type is merely declared.
PdfXrefReader::~PdfXrefReader() = default;

// Walks the whole tree, as no page count reaches this number.
bool PdfXrefReader::pageTreeIsDamaged()
{
    return walkTree(std::numeric_limits<std::size_t>::max());
}

// Walks as far as page `page`, counted from zero, so page 4 asks for five pages and a negative
// number for one. The walk to the first page comes first because it also sets trustedCount, on
// which the next step depends.
bool PdfXrefReader::pageTreeIsDamagedThrough(int page)
{
    if (walkTree(1)) {
        return true;
    }
    // Page counts past kMaxTrustedCount are no engine's: it counts such a tree by walking all of it.
    if (!trustedPageCount()) {
        return walkTree(std::numeric_limits<std::size_t>::max());
    }
    return walkTree(std::size_t(std::max(0, page)) + 1);
}

// Gives none before the first walk, when /Count was not a plain positive number, and from
// kMaxTrustedCount upwards.
std::optional<qint64> PdfXrefReader::trustedPageCount() const
{
    if (!walk_ || !walk_->trustedCount || *walk_->trustedCount >= kMaxTrustedCount) {
        return std::nullopt;
    }
    return walk_->trustedCount;
}

void PdfXrefReader::prefetchPagesAhead()
{
    prefetchAhead(true);
}

void PdfXrefReader::prefetchNextPages()
{
    prefetchAhead(false);
}

// `batch` adds a wider request behind the one for the nearest pages. When the last page walked is
// also the last kid of its node, both ranges are empty and nothing is told.
void PdfXrefReader::prefetchAhead(bool batch)
{
    if (!prefetch_ || !walk_ || walkEnded_ || walk_->walk.pages().empty()) {
        return;
    }
    // The kids after the last page walked, in its node's list: the pages the walk reaches
    // next (or, in a tree of nodes, the nodes it goes down next). An engine reads the next
    // few as it opens the file: those go first, on their own, for a server answers the
    // parts of a request of many one after the other.
    const auto at = walk_->listedAt.constFind(walk_->walk.pages().back());
    if (at != walk_->listedAt.constEnd()) {
        const std::vector<qint64>& kids = walk_->lists[at->first];
        // prefetchKids() looks at twice as many places as it tells. Without this test, a call
        // whose near pages are all told already would reach past them and tell pages further on.
        bool nearTold = true;
        for (std::size_t k = at->second + 1; k < std::min(kids.size(), at->second + 1 + kPrefetchNearPages); ++k) {
            nearTold = nearTold && walk_->told.contains(kids[k]);
        }
        if (!nearTold) {
            prefetchKids(kids, at->second + 1, walk_->told, kPrefetchNearPages);
        }
        if (batch) {
            prefetchKids(kids, at->second + 1, walk_->told, kPrefetchBatch);
        }
    }
}

// Answers yes while no walk has started or no root is known, since nothing rules an outline out
// then.
bool PdfXrefReader::mayHaveOutline()
{
    // The key anywhere in the catalog's text, nested or not: a false yes costs a walk only.
    return !walk_ || !root_ || dict(*root_).contains("/Outlines");
}

QByteArray PdfXrefReader::walkDict(qint64 object)
{
    // The walk reads a node's kids one after another; with a prefetch their spans are told
    // first, a batch at a time, so that a remote file fetches them side by side.
    // A walk that stops at a page tells no kids past the pages it still needs: a remote
    // file's later pages lie a picture apart each, and are read when they are asked for.
    TreeWalk& state = *walk_;
    // With 5 pages wanted and 2 walked, 3 are still needed. The inner min keeps this unsigned
    // subtraction from wrapping when more pages are there than wanted.
    const std::size_t needed = state.wanted - std::min(state.wanted, state.walk.pages().size());
    if (prefetch_ && !state.told.contains(object)) {
        if (const auto at = state.listedAt.constFind(object); at != state.listedAt.constEnd()) {
            // Starts at the object's own place in its list, so a new batch begins where the told
            // kids ended.
            prefetchKids(state.lists[at->first], at->second, state.told, needed);
        }
    }
    QByteArray text = dict(object);
    if (prefetch_ && firstPageEarly_ && !state.firstPageTold && !text.contains("/Kids") &&
        PdfImageExtractor::hasType(text, QByteArrayLiteral("Page"), true)) {
        // The first page is drawn next: what it names (its picture) is asked for while
        // the walk reads the other pages.
        state.firstPageTold = true;
        prefetchPageObjects(object, 2);
    }
    if (!prefetch_ || state.listedNodes.contains(object) || state.listedKids >= kMaxEntries) {
        return text;
    }
    if (const std::optional<QByteArray> kids = PdfImageExtractor::dictVal(text, QByteArrayLiteral("/Kids"))) {
        state.listedNodes.insert(object);
        treeObjects_.insert(object);
        state.lists.push_back(PdfImageExtractor::references(*kids));
        const std::vector<qint64>& listed = state.lists.back();
        state.listedKids += qint64(listed.size());
        for (std::size_t k = 0; k < listed.size(); ++k) {
            // A kid listed by several nodes keeps its latest place, as insert() replaces the older
            // one.
            state.listedAt.insert(listed[k], {state.lists.size() - 1, k});
        }
        prefetchKids(listed, 0, state.told, needed);
    }
    return text;
}

// Walks on until `wanted` pages are reached or the tree ends, and says whether it is damaged.
// After walkTree(1), a call for five pages goes on from the first. Once the walk has ended, the
// stored answer is given without reading.
bool PdfXrefReader::walkTree(std::size_t wanted)
{
    if (walkDamaged_ || walkEnded_) {
        return walkDamaged_;
    }
    if (!walk_) {
        if (!load() || !root_) {
            // A file that could not be loaded, or has no root, ends the walk for good but is not
            // reported as a damaged tree.
            walkEnded_ = true;
            return false;
        }
        const std::optional<qint64> pages = PdfImageExtractor::resolveRef(
            PdfImageExtractor::dictVal(dict(*root_), QByteArrayLiteral("/Pages")));
        if (!pages) {
            walkEnded_ = true;
            return false;
        }
        // The bound on visits grows with the file's entries: with entryCount() at 100 it is 464.
        walk_ = std::make_unique<TreeWalk>(*pages, 4 * entryCount() + 64);
        // Only a plain positive number: an engine resolves a reference, this walk does not.
        const QByteArray count =
            PdfImageExtractor::dictVal(dict(*pages), QByteArrayLiteral("/Count")).value_or(QByteArray()).trimmed();
        // Seven digits at most, so the conversion cannot overflow. A reference such as "12 0 R"
        // fails on its spaces.
        bool plain = !count.isEmpty() && count.size() <= 7;
        for (const char c : count) {
            plain = plain && xrefIsDigit(c);
        }
        if (plain && count.toLongLong() > 0) {
            walk_->trustedCount = count.toLongLong();
        }
    }
    // Set before the walk runs, because walkDict() reads it to decide how many kids to tell.
    walk_->wanted = wanted;
    try {
        walk_->walk.run([this](qint64 object) { return walkDict(object); }, wanted);
    } catch (const PdfPageTreeDamaged&) {
        walkEnded_ = true;
        // Nodes a failed read or the scan budget left empty look like pages, never like a
        // damaged tree.
        walkDamaged_ = !readFailed() && !gaveUp();
        return walkDamaged_;
    }
    const std::vector<qint64>& reached = walk_->walk.pages();
    // The pages of earlier calls are there already, so copying starts behind them. A damaged walk
    // returned above, which leaves pages_ with what those calls had reached.
    for (std::size_t k = pages_.size(); k < reached.size(); ++k) {
        pages_.push_back(reached[k]);
        treeObjects_.insert(reached[k]);
    }
    walkEnded_ = walk_->walk.done();
    return false;
}

} // namespace detail
