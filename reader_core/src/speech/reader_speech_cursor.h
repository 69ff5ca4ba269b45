#pragma once

#include "reader_core/src/speech/reader_utterance.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ReaderPublication;
struct PublicationAnchor;

// Walks an open publication one sentence at a time for reading aloud: sections become
// lists of utterances (three kept, least recently used dropped, never the current one),
// and the cursor moves forward, backward, to a location or to a fraction of the book.
// It only reads the publication. UI thread; one move at a time.
class ReaderSpeechCursor {
public:
    static constexpr int maxSentenceLength = 300;
    static constexpr int cachedSections = 3;

    explicit ReaderSpeechCursor(std::shared_ptr<ReaderPublication> publication);

    // Each move gives the new current utterance, or none (current then stays).
    QCoro::Task<std::optional<ReaderUtterance>> next();
    // What next would give; current is restored, also when the look-ahead fails.
    QCoro::Task<std::optional<ReaderUtterance>> peekNext();
    QCoro::Task<std::optional<ReaderUtterance>> previous();
    // The first utterance that ends after the location.
    QCoro::Task<std::optional<ReaderUtterance>> seek(QString location);
    // ArgumentError on "fraction" unless a finite number in [0, 1].
    QCoro::Task<std::optional<ReaderUtterance>> seekFraction(double fraction);

    const std::optional<ReaderUtterance>& current() const { return current_; }
    // The book fraction of current; 0 without one.
    double fraction() const;
    // current's section list; empty without a current.
    QList<ReaderUtterance> currentUtterances() const;
    // Sections parsed so far (a section dropped from the cache and revisited counts again).
    int sectionLoads() const { return sectionLoads_; }
    QList<int> cachedSectionIndexes() const;

    // Sentence ranges [start, end) in UTF-16 units over grapheme clusters: a cut at 300
    // clusters, after "." followed by white space or at the end, and after 。！？!?；; or
    // a line feed; leading white space (ECMAScript \s) is skipped.
    static std::vector<std::pair<int, int>> sentences(const QString& text);
    static bool isSpeechWhiteSpace(char16_t unit);

private:
    using UtteranceList = std::shared_ptr<const QList<ReaderUtterance>>;

    QCoro::Task<UtteranceList> load(int section);
    QCoro::Task<std::optional<ReaderUtterance>> moveToSection(int section, int step);
    const QList<ReaderUtterance>* cached(int section) const;
    int compareAnchors(const PublicationAnchor& a, const PublicationAnchor& b) const;
    std::vector<double> weights() const;

    std::shared_ptr<ReaderPublication> publication_;
    std::list<std::pair<int, UtteranceList>> cache_;
    std::optional<ReaderUtterance> current_;
    int sectionLoads_ = 0;
};
