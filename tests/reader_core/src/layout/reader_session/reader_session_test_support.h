#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace session_test {

// Time that moves only when the test says so, or, with a reading cost, by that much at
// every reading: the session reads the clock at each step of its work, so work costs time.
class ManualSessionClock : public ReaderSessionClock {
public:
    std::chrono::microseconds now() const override { return std::exchange(now_, now_ + readingCost_); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    std::function<void()> schedule(std::chrono::milliseconds duration, std::function<void()> fire) override;
    // Moves time on and lets every sleeper that is due go.
    void advance(std::chrono::milliseconds duration);
    int sleepers() const { return int(waiters_.size() + timers_.size()); }
    void setReadingCost(std::chrono::microseconds cost) { readingCost_ = cost; }
    // The time, read without a cost.
    std::chrono::microseconds time() const { return now_; }

private:
    mutable std::chrono::microseconds now_{0};
    std::chrono::microseconds readingCost_{0};
    std::multimap<std::chrono::microseconds, Completer<void>> waiters_;
    struct Timer {
        std::chrono::microseconds due;
        std::function<void()> fire;
    };
    std::map<int, Timer> timers_;
    int nextTimer_ = 0;
};

// A book of sections whose pages are paragraphs: section i has pageCounts[i] paragraphs,
// and a location text is "s<section>:<paragraph>".
class ScriptedPublication : public ReaderPublication {
public:
    explicit ScriptedPublication(std::vector<int> pageCounts, std::set<int> nonLinear = {});

    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override { return sections_; }
    QList<PublicationTocItem> toc() const override { return toc_; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override;
    QCoro::Task<QByteArray> readResource(QString path) override;
    QCoro::Task<PublicationPosition> resolve(QString location) override;
    QString locationFor(int section, const SourceRange& range) const override;
    QCoro::Task<> close() override;

    static QString location(int section, int paragraph);

    bool closed = false;
    int closeFailures = 0;
    std::vector<int> loads;  // sections, in the order they were asked for
    QList<PublicationTocItem> toc_;

private:
    ReaderDocumentPtr document(int index);

    PublicationMetadata metadata_{QStringLiteral("Scripted Book"), QStringList()};
    QList<PublicationSection> sections_;
    std::vector<int> pageCounts_;
    std::map<int, ReaderDocumentPtr> documents_;
};

// Lays a section out as one page per paragraph, calling the checkpoint before each page.
// A test can hold a section's layout at its first checkpoint, make it fail, and read
// what was asked.
class ScriptedLayouter : public ReaderSectionLayouter {
public:
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint) override;
    QCoro::Task<std::vector<int>> countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                             ReaderLayoutCheckpoint checkpoint) override;
    // Pages times `bytesPerPage` when that is set, else the engine's estimate.
    std::size_t bytesOf(const ReaderLayout& layout) const override;

    // Holds layouts of the section until release (a fresh gate per hold).
    void hold(int section);
    void release(int section);

    std::vector<int> layoutCalls;  // sections, in call order
    std::vector<int> countCalls;
    int pagesLaidOut = 0;
    int pagesCounted = 0;
    std::function<void(int)> onCount;  // called as a count of the section starts
    std::vector<int> finished;     // layouts that ran to their end
    std::map<int, int> failures;   // section -> layouts still to fail
    std::vector<std::shared_ptr<ReaderLayout>> made;
    std::size_t bytesPerPage = 0;

private:
    static int sectionOf(const ReaderDocument& document);
    std::map<int, Completer<void>> gates_;
};

// Callbacks that record what the session stores and can be told to fail.
struct RecordingStore {
    std::vector<ReaderLocation> saved;
    std::vector<QString> events;  // "start <location>" / "end <location>"
    std::optional<Completer<void>> saveGate;
    int saveFailures = 0;
    std::optional<ReaderPageSpanMap> storedSpans;
    std::vector<ReaderPageSpanMap> savedSpans;
    bool spanSaveFails = false;
    std::optional<ReaderDirectionEvidence> storedDirection;

    ReaderSessionCallbacks callbacks();
};

ReaderLayoutSettings settings(int columns = 1);
// What the tests with real books read at: 450 x 650, 16 px text, black on white.
ReaderLayoutSettings bookSettings();
// Runs queued events until nothing is left to do right now.
void settle();

} // namespace session_test
