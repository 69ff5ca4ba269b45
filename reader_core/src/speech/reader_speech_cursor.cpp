/*
 * Steps through a publication sentence by sentence for speech. load turns a section into
 * utterances with their locations and keeps them in a small cache; next, previous, seek and
 * seekFraction choose one of them and store it in current_. moveToSection carries a move on past
 * sections that are not linear or have nothing to say. A move that finds nothing returns none and
 * leaves current_ as it was. currentUtterances only reads the cache and never loads.
 */
#include "reader_core/src/speech/reader_speech_cursor.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/css/reader_computed_styles.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/text/reader_semantic_text.h"
#include "reader_core/src/txt/txt_publication.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace detail {

// One character iterator per thread: making one loads ICU's rules.
static icu::BreakIterator& speechClusterIterator()
{
    // A failed creation throws out of the initializer, so the next call on this thread tries
    // again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode error = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), error));
        if (U_FAILURE(error) || !made) {
            throw StateError(QStringLiteral("Grapheme clusters are not available"));
        }
        return made;
    }();
    return *iterator;
}

// The plain full stop is absent because it needs a look at the next character, which sentences
// does.
static bool speechSentenceMark(char16_t unit)
{
    switch (unit) {
    case u'。':
    case u'！':
    case u'？':
    case u'!':
    case u'?':
    case u'；':
    case u';':
    case u'\n':
        return true;
    default:
        return false;
    }
}

} // namespace detail

ReaderSpeechCursor::ReaderSpeechCursor(std::shared_ptr<ReaderPublication> publication)
    : publication_(std::move(publication))
{
}

bool ReaderSpeechCursor::isSpeechWhiteSpace(char16_t unit)
{
    switch (unit) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

// Returns rising, separate start and end offsets. A sentence ends at a mark, at a full stop before
// whitespace or the text's end, or at the length limit: "Hi. Pi is 3.14!" gives 0 to 3 and 4 to
// 15. Working in grapheme clusters keeps a cut from splitting a combined character.
std::vector<std::pair<int, int>> ReaderSpeechCursor::sentences(const QString& text)
{
    std::vector<std::pair<int, int>> found;
    const int length = int(text.size());
    if (length == 0) {
        return found;
    }
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    // The alias reads the text's own buffer without a copy, so the text must stay unchanged during
    // the loop. The iterator is shared by the thread, so each use starts with setText.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(units), length);
    icu::BreakIterator& clusters = detail::speechClusterIterator();
    clusters.setText(alias);
    int pending = 0;
    int count = 0;
    // Skips whitespace at the front of a piece, which drops the gap after the previous sentence; a
    // piece of nothing but whitespace adds no sentence. pending moves on in either case.
    auto cut = [&](int end) {
        while (pending < end && isSpeechWhiteSpace(units[pending])) {
            ++pending;
        }
        if (pending < end) {
            found.emplace_back(pending, end);
        }
        count = 0;
        pending = end;
    };
    int start = clusters.first();
    for (int end = clusters.next(); end != icu::BreakIterator::DONE; start = end, end = clusters.next()) {
        ++count;
        // The limit counts clusters since the last cut, leading whitespace included.
        bool ends = count >= maxSentenceLength;
        if (!ends && end - start == 1 && units[start] == u'.') {
            ends = end == length || isSpeechWhiteSpace(units[end]);
        }
        // The whole cluster is searched because CR and LF form one cluster, with the line feed as
        // its second unit.
        for (int i = start; !ends && i < end; ++i) {
            ends = detail::speechSentenceMark(units[i]);
        }
        if (ends) {
            cut(end);
        }
    }
    // Text after the last mark is a sentence too.
    if (pending < length) {
        cut(length);
    }
    return found;
}

// Unlike load, this lookup leaves the eviction order alone. The pointer holds only while the
// section stays cached.
const QList<ReaderUtterance>* ReaderSpeechCursor::cached(int section) const
{
    for (const auto& [index, list] : cache_) {
        if (index == section) {
            return list.get();
        }
    }
    return nullptr;
}

QList<int> ReaderSpeechCursor::cachedSectionIndexes() const
{
    QList<int> indexes;
    for (const auto& entry : cache_) {
        indexes << entry.first;
    }
    return indexes;
}

// The cache runs from least to most recently used. The returned list is shared, so a caller can go
// on using it after its entry is evicted.
QCoro::Task<ReaderSpeechCursor::UtteranceList> ReaderSpeechCursor::load(int section)
{
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == section) {
            // A hit moves to the back, which makes it the last to be evicted.
            cache_.splice(cache_.end(), cache_, it);
            UtteranceList list = cache_.back().second;
            co_return list;
        }
    }
    ReaderDocumentPtr document = co_await publication_->loadSection(section);
    std::shared_ptr<ReaderStyleSheet> sheet = co_await ReaderStyleSheet::load(publication_, *document);
    ++sectionLoads_;
    // Styles are computed for a fixed environment, not for the page on screen, so the choice of
    // hidden text does not depend on the window.
    ReaderComputedStyles styles(sheet, CssEnvironment{800, 600, 16, false});
    // Holds styles by reference and so must not outlive this call. A node without a style counts
    // as visible.
    const ReaderSemanticText::HiddenPredicate hidden = [&styles](const ReaderNode& node) {
        const CssComputedStylePtr style = styles.of(node);
        if (!style) {
            return false;
        }
        const CssComputedStyle& computed = *style;
        if (computed[u"display"].value_or(QString()) == QLatin1String("none")) {
            return true;
        }
        const QString visibility = computed[u"visibility"].value_or(QString());
        return visibility == QLatin1String("hidden") || visibility == QLatin1String("collapse");
    };
    auto list = std::make_shared<QList<ReaderUtterance>>();
    const QList<ReaderTextSegment> segments = ReaderSemanticText::segments(*document, nullptr, hidden, false);
    for (const ReaderTextSegment& segment : segments) {
        for (const auto& [start, end] : sentences(segment.text())) {
            ReaderUtterance utterance;
            utterance.text = segment.text().mid(start, end - start);
            utterance.location = publication_->locationFor(section, segment.range(start, end));
            // An empty range at the sentence's end: seek resolves it and compares its start with
            // the target.
            utterance.endLocation = publication_->locationFor(section, segment.range(end, end));
            utterance.sectionIndex = section;
            // Counts through the whole section, not per segment; next and previous use it as the
            // position in the list.
            utterance.index = int(list->size());
            list->push_back(std::move(utterance));
        }
    }
    // A load that waited may meet an entry another move made meanwhile.
    cache_.remove_if([section](const auto& entry) { return entry.first == section; });
    cache_.emplace_back(section, list);
    // During a move current_ is still the utterance being left, so its section is spared and the
    // oldest other one goes.
    const int keep = current_ ? current_->sectionIndex : -1;
    while (int(cache_.size()) > cachedSections) {
        auto victim = std::find_if(cache_.begin(), cache_.end(), [keep](const auto& entry) { return entry.first != keep; });
        if (victim == cache_.end()) {
            break;
        }
        cache_.erase(victim);
    }
    UtteranceList result = list;
    co_return result;
}

// step must be 1 or -1: it sets the direction and also whether a section is entered at its first
// or its last utterance. Running off either end of the book gives none.
QCoro::Task<std::optional<ReaderUtterance>> ReaderSpeechCursor::moveToSection(int section, int step)
{
    while (section >= 0) {
        if (section >= int(publication_->sections().size())) {
            // TXT grows its sections while it indexes; others are complete at once.
            co_await publication_->waitForIndex();
        }
        // Read again after the wait, which may have added sections; only now does an index beyond
        // the list mean the end of the book.
        const QList<PublicationSection> sections = publication_->sections();
        if (section >= int(sections.size())) {
            co_return std::nullopt;
        }
        if (sections[section].linear) {
            UtteranceList list = co_await load(section);
            // A section without speakable text is passed over like one that is not linear.
            if (!list->isEmpty()) {
                current_ = step > 0 ? list->front() : list->back();
                std::optional<ReaderUtterance> found = current_;
                co_return found;
            }
        }
        section += step;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReaderUtterance>> ReaderSpeechCursor::next()
{
    if (!current_) {
        co_return co_await moveToSection(0, 1);
    }
    // A copy, since another move may change current_ while load waits.
    const ReaderUtterance at = *current_;
    UtteranceList list = co_await load(at.sectionIndex);
    if (at.index + 1 < int(list->size())) {
        current_ = list->at(at.index + 1);
        std::optional<ReaderUtterance> found = current_;
        co_return found;
    }
    co_return co_await moveToSection(at.sectionIndex + 1, 1);
}

// Makes a real move and then puts the position back, after an exception too. The section it loaded
// stays cached for the next real move. No other move should run before it completes, as the
// restore would undo that one.
QCoro::Task<std::optional<ReaderUtterance>> ReaderSpeechCursor::peekNext()
{
    const std::optional<ReaderUtterance> saved = current_;
    std::optional<ReaderUtterance> ahead;
    try {
        ahead = co_await next();
    } catch (...) {
        current_ = saved;
        throw;
    }
    current_ = saved;
    co_return ahead;
}

QCoro::Task<std::optional<ReaderUtterance>> ReaderSpeechCursor::previous()
{
    if (!current_) {
        co_return std::nullopt;
    }
    const ReaderUtterance at = *current_;
    // The first utterance leads straight to the section before, with no need to load this one.
    if (at.index == 0) {
        co_return co_await moveToSection(at.sectionIndex - 1, -1);
    }
    UtteranceList list = co_await load(at.sectionIndex);
    // The min covers a list that came back shorter: index 9 with 5 utterances gives 4, the last
    // one. An empty list gives -1 and moves on to the section before.
    const int index = std::min(at.index, int(list->size())) - 1;
    if (index < 0) {
        co_return co_await moveToSection(at.sectionIndex - 1, -1);
    }
    current_ = list->at(index);
    std::optional<ReaderUtterance> found = current_;
    co_return found;
}

// Orders by section first, then by place in the document; negative when a lies before b.
int ReaderSpeechCursor::compareAnchors(const PublicationAnchor& a, const PublicationAnchor& b) const
{
    if (a.section != b.section) {
        return a.section < b.section ? -1 : 1;
    }
    SourcePoint other = b.point;
    const ReaderDocument* first = ReaderDocument::ownerOf(a.point.node());
    // Points can be compared only within one parse, and a section evicted and loaded again has new
    // nodes. The node's document index finds its counterpart, which relies on both parses giving
    // the same node order.
    if (first && !first->contains(other.node())) {
        // The section was parsed again: the same place in the first parse.
        const int position = other.node()->documentIndex();
        if (position >= 0 && position < int(first->nodes().size())) {
            const ReaderNode* same = first->nodes()[size_t(position)];
            other = SourcePoint(same, other.offset());
        }
    }
    return a.point.compareTo(other);
}

// Picks the sentence around the target, or the next one when the target lies between two.
QCoro::Task<std::optional<ReaderUtterance>> ReaderSpeechCursor::seek(QString location)
{
    const PublicationPosition target = co_await publication_->resolve(location);
    const int section = target.start.section;
    UtteranceList list = co_await load(section);
    // Sentence ends rise in document order: the first one after the target by halving,
    // a few resolves instead of one per sentence.
    int low = 0;
    int high = int(list->size());
    // Everything before low ends at or before the target, everything from high on ends after it.
    // With ends at 10, 25 and 40 and a target at 25, the third is chosen: a target exactly at an
    // end belongs to the following sentence.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const PublicationPosition end = co_await publication_->resolve(list->at(middle).endLocation);
        if (compareAnchors(end.start, target.start) > 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    if (low < int(list->size())) {
        current_ = list->at(low);
        std::optional<ReaderUtterance> found = current_;
        co_return found;
    }
    // The target lies behind the section's last sentence.
    co_return co_await moveToSection(section + 1, 1);
}

std::vector<double> ReaderSpeechCursor::weights() const
{
    std::vector<double> weights;
    const QList<PublicationSection> sections = publication_->sections();
    for (const PublicationSection& section : sections) {
        // At least 1 each, so the total of a book with sections is above 0 and seekFraction can
        // divide by a weight.
        weights.push_back(double(std::max<qint64>(1, section.resource.size)));
    }
    return weights;
}

// TXT answers from its source. Elsewhere the sizes of the sections before are added to the read
// share of this one: with sizes 100 and 300, utterance 2 of 4 in the second gives (100 + 150) /
// 400 = 0.625.
double ReaderSpeechCursor::fraction() const
{
    if (!current_) {
        return 0;
    }
    if (const auto* txt = dynamic_cast<const TxtPublication*>(publication_.get())) {
        return txt->source()->fractionFor(current_->location);
    }
    const std::vector<double> weights = this->weights();
    double total = 0;
    double before = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        total += weights[i];
        if (int(i) < current_->sectionIndex) {
            before += weights[i];
        }
    }
    if (total <= 0 || current_->sectionIndex >= int(weights.size())) {
        return 0;
    }
    const QList<ReaderUtterance>* list = cached(current_->sectionIndex);
    // When the section is no longer cached its share is 0, which gives the fraction of the
    // section's start.
    const double inside = list && !list->isEmpty()
                              ? weights[size_t(current_->sectionIndex)] * current_->index / double(list->size())
                              : 0;
    return (before + inside) / total;
}

QList<ReaderUtterance> ReaderSpeechCursor::currentUtterances() const
{
    if (!current_) {
        return {};
    }
    const QList<ReaderUtterance>* list = cached(current_->sectionIndex);
    return list ? *list : QList<ReaderUtterance>();
}

// The reverse of fraction, to the nearest utterance at or before the place within a section.
QCoro::Task<std::optional<ReaderUtterance>> ReaderSpeechCursor::seekFraction(double fraction)
{
    // The finite test is needed for NaN, which passes both comparisons.
    if (!std::isfinite(fraction) || fraction < 0 || fraction > 1) {
        throw ArgumentError(QStringLiteral("Invalid argument (fraction): must be a number from 0 to 1"));
    }
    if (auto* txt = dynamic_cast<TxtPublication*>(publication_.get())) {
        std::shared_ptr<TxtSource> source = txt->source();
        const QString location = co_await source->locationAtFraction(fraction);
        std::optional<ReaderUtterance> found = co_await seek(location);
        if (found) {
            co_return found;
        }
        // Nothing is spoken at or after the place, so the last utterance of the book is taken.
        co_return co_await moveToSection(int(publication_->sections().size()) - 1, -1);
    }
    const QList<PublicationSection> sections = publication_->sections();
    if (sections.isEmpty()) {
        co_return std::nullopt;
    }
    const std::vector<double> weights = this->weights();
    double total = 0;
    for (double weight : weights) {
        total += weight;
    }
    double remaining = fraction * total;
    int section = 0;
    // The last section is never left, so fraction 1 stays in it. With sizes 100 and 300, 0.625
    // gives 250: section 1 with 150 remaining.
    while (section + 1 < int(weights.size()) && remaining >= weights[size_t(section)]) {
        remaining -= weights[size_t(section)];
        ++section;
    }
    if (sections[section].linear) {
        UtteranceList list = co_await load(section);
        if (!list->isEmpty()) {
            const int count = int(list->size());
            // 150 of 300 with 4 utterances gives index 2. At fraction 1 the division gives count
            // itself, which the clamp turns into the last index.
            const int index = std::clamp(int(std::floor(remaining / weights[size_t(section)] * count)), 0, count - 1);
            current_ = list->at(index);
            std::optional<ReaderUtterance> found = current_;
            co_return found;
        }
    }
    // Nothing can be spoken in this section: the next utterance after it is preferred, then the
    // nearest before it.
    std::optional<ReaderUtterance> after = co_await moveToSection(section + 1, 1);
    if (after) {
        co_return after;
    }
    co_return co_await moveToSection(section - 1, -1);
}
