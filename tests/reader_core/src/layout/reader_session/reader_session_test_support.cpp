/*
 * Gives session tests a clock, a publication, a layouter and a store that do nothing until the
 * test tells them to. The paragraph ties them together: the publication writes one `<p>` per
 * scripted page, the layouter turns each `<p>` into a page, and a location text names a section
 * and a paragraph in it. Control comes back to the test through `advance`, which wakes sleepers
 * and timers, and through the layouter's gates, the failure counters and the store's save gate.
 * What the session asked for is logged in plain vectors, and `settle` runs the event loop so that
 * resumed coroutines can get on.
 */
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"

#include "platform/async_timers.h"
#include "reader_core/src/document/reader_document.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace session_test {

namespace {

// A paragraph as the page shows it: its text node's whole range.
class ParagraphFragment : public ReaderPaintFragment {
public:
    explicit ParagraphFragment(SourceRange range) : range_(std::move(range)) {}
    void paint(QPainter&) const override {}
    std::optional<ReaderHit> hit(QPointF) const override { return std::nullopt; }
    QRectF bounds() const override { return QRectF(10, 10, 100, 20); }
    QList<QRectF> selection(const SourceRange&) const override { return {}; }
    std::optional<SourceRange> source() const override { return range_; }

private:
    SourceRange range_;
};

} // namespace

// Waits until `advance` moves the time to the due moment, kept as an absolute time.
QCoro::Task<> ManualSessionClock::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0) {
        // A sleep of zero or less has nothing for `advance` to wake, so it gives up one turn of
        // the event loop and goes on.
        co_await nextEventLoopTurn();
        co_return;
    }
    Completer<void> wake;
    // The map gets a copy of the completer and `advance` completes a copy too, so this relies on
    // copies sharing one state.
    waiters_.emplace(now_ + duration, wake);
    co_await wake.future();
}

std::function<void()> ManualSessionClock::schedule(std::chrono::milliseconds duration, std::function<void()> fire)
{
    int id = nextTimer_++;
    timers_[id] = Timer{now_ + duration, std::move(fire)};
    // Cancelling a timer that has already fired erases nothing. The function holds `this`, so it
    // must not be called after the clock is gone.
    return [this, id] { timers_.erase(id); };
}

// Timers fire first, in the order they were scheduled because the map is keyed by id and not by
// due time; then the sleepers go, earliest due time first.
void ManualSessionClock::advance(std::chrono::milliseconds duration)
{
    now_ += duration;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.due <= now_) {
            // The callback is moved out and its entry erased before it runs, so the timer no
            // longer counts as pending and the callback can schedule another one.
            std::function<void()> fire = std::move(it->second.fire);
            it = timers_.erase(it);
            fire();
        } else {
            ++it;
        }
    }
    // Looks at the front afresh each round, since completing a waiter may lead to new entries in
    // the map.
    while (!waiters_.empty() && waiters_.begin()->first <= now_) {
        Completer<void> wake = waiters_.begin()->second;
        waiters_.erase(waiters_.begin());
        wake.complete();
    }
}

ScriptedPublication::ScriptedPublication(std::vector<int> pageCounts, std::set<int> nonLinear)
    : pageCounts_(std::move(pageCounts))
{
    for (int i = 0; i < int(pageCounts_.size()); ++i) {
        PublicationSection section;
        section.idref = QStringLiteral("s%1").arg(i);
        // `ScriptedLayouter::sectionOf` reads the section number back out of this path, so the two
        // must change together.
        section.resource.path = QStringLiteral("s%1.xhtml").arg(i);
        section.resource.size = 1000;
        section.location = location(i, 0);
        section.linear = !nonLinear.count(i);
        sections_.append(section);
    }
}

QString ScriptedPublication::location(int section, int paragraph)
{
    return QStringLiteral("s%1:%2").arg(section).arg(paragraph);
}

ReaderDocumentPtr ScriptedPublication::document(int index)
{
    if (index < 0 || index >= int(pageCounts_.size())) {
        throw RangeError(QStringLiteral("No such section"));
    }
    // One document per section is kept, so the nodes `resolve` points at are the same objects that
    // `loadSection` handed out.
    auto found = documents_.find(index);
    if (found != documents_.end()) {
        return found->second;
    }
    QString body;
    // A page count of 0 gives a body without paragraphs, which lays out as no pages.
    for (int p = 0; p < pageCounts_[size_t(index)]; ++p) {
        body += QStringLiteral("<p>Section %1 page %2 text.</p>").arg(index).arg(p);
    }
    auto document = ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + body
                                              + QStringLiteral("</body></html>"),
                                          sections_[index].resource.path);
    documents_[index] = document;
    return document;
}

QCoro::Task<ReaderDocumentPtr> ScriptedPublication::loadSection(int index)
{
    if (closed) {
        throw StateError(QStringLiteral("Publication is closed"));
    }
    // Logged before the index is checked, so a request for a section that does not exist shows up
    // in `loads` too.
    loads.push_back(index);
    ReaderDocumentPtr loaded = document(index);
    co_return loaded;
}

QCoro::Task<QByteArray> ScriptedPublication::readResource(QString)
{
    co_return QByteArray();
}

QCoro::Task<PublicationPosition> ScriptedPublication::resolve(QString location)
{
    static const QRegularExpression pattern(QStringLiteral("^s(\\d+):(\\d+)$"));
    auto match = pattern.match(location);
    if (!match.hasMatch()) {
        throw FormatError(QStringLiteral("Bad scripted location"), location);
    }
    int section = match.captured(1).toInt();
    int paragraph = match.captured(2).toInt();
    // A well-formed location in an unknown section fails here with a RangeError, while a paragraph
    // past the end gives a FormatError below.
    ReaderDocumentPtr doc = document(section);
    QList<const ReaderNode*> paragraphs;
    for (const ReaderNode* node : doc->body()->elementsNamed(QStringLiteral("p"))) {
        paragraphs.append(node);
    }
    // The pattern admits digits alone, so the upper bound is the one to check: in a section of 3
    // paragraphs "s1:2" resolves and "s1:3" does not.
    if (paragraph >= paragraphs.size()) {
        throw FormatError(QStringLiteral("Bad scripted location"), location);
    }
    SourcePoint point(paragraphs[paragraph]->firstChild(), 0);
    co_return PublicationPosition::inSection(section, SourceRange::collapsed(point), doc);
}

// The reverse of `resolve`: goes from the text node up to its `<p>` and counts the siblings before
// it. The count equals the paragraph number because `document` puts nothing between the
// paragraphs. A range that starts outside a `<p>` yields paragraph 0.
QString ScriptedPublication::locationFor(int section, const SourceRange& range) const
{
    const ReaderNode* text = range.start().node();
    const ReaderNode* paragraph = text->isText() ? text->parent() : text;
    int index = 0;
    if (paragraph && paragraph->localName() == QStringLiteral("p")) {
        for (const ReaderNode* sibling : paragraph->parent()->children()) {
            if (sibling == paragraph) {
                break;
            }
            ++index;
        }
    }
    return location(section, index);
}

QCoro::Task<> ScriptedPublication::close()
{
    // With `closeFailures` at 1 the first close throws and leaves the publication open; the second
    // one closes it.
    if (closeFailures > 0) {
        --closeFailures;
        throw StateError(QStringLiteral("Close refused"));
    }
    closed = true;
    co_return;
}

int ScriptedLayouter::sectionOf(const ReaderDocument& document)
{
    // For "s12.xhtml" the dot is at index 3, so two characters from index 1 are taken: 12.
    return document.path().mid(1, document.path().indexOf(QLatin1Char('.')) - 1).toInt();
}

void ScriptedLayouter::hold(int section)
{
    gates_[section] = Completer<void>();
}

void ScriptedLayouter::release(int section)
{
    auto found = gates_.find(section);
    if (found != gates_.end()) {
        Completer<void> gate = found->second;
        // The gate leaves the map before it is completed, so a layout that starts from here on is
        // not held.
        gates_.erase(found);
        gate.complete();
    }
}

QCoro::Task<std::shared_ptr<ReaderLayout>> ScriptedLayouter::layout(ReaderDocumentPtr document,
                                                                    ReaderLayoutSettings settings,
                                                                    ReaderLayoutCheckpoint checkpoint)
{
    int section = sectionOf(*document);
    layoutCalls.push_back(section);
    if (auto gate = gates_.find(section); gate != gates_.end()) {
        // `release` erases the map entry while this coroutine waits, so the future is taken into a
        // local and `gate` is not used after the wait.
        SharedFuture<void> held = gate->second.future();
        co_await held;
    }
    // Looked up after the gate, so a test can decide on a failure while the layout is still held.
    if (auto fail = failures.find(section); fail != failures.end() && fail->second > 0) {
        --fail->second;
        throw FormatError(QStringLiteral("Scripted layout failure"));
    }
    std::vector<ReaderLayoutPage> pages;
    for (const ReaderNode* paragraph : document->body()->elementsNamed(QStringLiteral("p"))) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        ++pagesLaidOut;
        ReaderLayoutPage page(settings.viewport);
        const ReaderNode* text = paragraph->firstChild();
        page.fragments.push_back(
            std::make_shared<ParagraphFragment>(SourceRange(SourcePoint(text, 0), SourcePoint(text, text->maxOffset()))));
        pages.push_back(std::move(page));
    }
    // Reached after the last page, so a layout that failed or was abandoned at a checkpoint
    // appears in `layoutCalls` but not here.
    finished.push_back(section);
    auto layout = std::make_shared<ReaderLayout>(document, settings, std::move(pages),
                                                 std::vector<std::shared_ptr<ReaderTextPainter>>{},
                                                 QList<ReaderGraphicPtr>{}, nullptr, QStringList{});
    // Shares ownership, so a layout stays readable for the test after the session has dropped it.
    made.push_back(layout);
    co_return layout;
}

std::size_t ScriptedLayouter::bytesOf(const ReaderLayout& layout) const
{
    return bytesPerPage ? layout.pages().size() * bytesPerPage : ReaderSectionLayouter::bytesOf(layout);
}

// Gives one page for each paragraph, matching what `layout` makes. Gates and scripted failures do
// not apply to counting.
QCoro::Task<std::vector<int>> ScriptedLayouter::countPages(ReaderDocumentPtr document, ReaderLayoutSettings,
                                                           ReaderLayoutCheckpoint checkpoint)
{
    countCalls.push_back(sectionOf(*document));
    if (onCount) {
        onCount(countCalls.back());
    }
    std::vector<int> spans;
    for ([[maybe_unused]] const ReaderNode* paragraph : document->body()->elementsNamed(QStringLiteral("p"))) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        ++pagesCounted;
        spans.push_back(1);
    }
    co_return spans;
}

ReaderSessionCallbacks RecordingStore::callbacks()
{
    ReaderSessionCallbacks out;
    out.saveLocation = [this](ReaderLocation location) -> QCoro::Task<> {
        // The coroutine takes the store and the location as parameters, which are copied into its
        // frame. Captures would live in the lambda object, which may be gone when the coroutine
        // resumes. The store itself must outlive the session's calls.
        return [](RecordingStore* self, ReaderLocation location) -> QCoro::Task<> {
            self->events.push_back(QStringLiteral("start ") + location.location);
            if (self->saveGate) {
                SharedFuture<void> gate = self->saveGate->future();
                co_await gate;
            }
            // The end is logged before a scripted failure is thrown, so a refused save leaves both
            // events but no entry in `saved`.
            self->events.push_back(QStringLiteral("end ") + location.location);
            if (self->saveFailures > 0) {
                --self->saveFailures;
                throw StateError(QStringLiteral("Store refused"));
            }
            self->saved.push_back(location);
        }(this, location);
    };
    out.loadPagination = [this]() -> QCoro::Task<std::optional<ReaderPageSpanMap>> {
        return [](RecordingStore* self) -> QCoro::Task<std::optional<ReaderPageSpanMap>> {
            std::optional<ReaderPageSpanMap> stored = self->storedSpans;
            co_return stored;
        }(this);
    };
    out.loadDirection = [this](ReaderLayoutSettings) -> QCoro::Task<std::optional<ReaderDirectionEvidence>> {
        return [](RecordingStore* self) -> QCoro::Task<std::optional<ReaderDirectionEvidence>> {
            std::optional<ReaderDirectionEvidence> stored = self->storedDirection;
            co_return stored;
        }(this);
    };
    out.savePagination = [this](ReaderPageSpanMap spans) -> QCoro::Task<> {
        return [](RecordingStore* self, ReaderPageSpanMap spans) -> QCoro::Task<> {
            if (self->spanSaveFails) {
                throw StateError(QStringLiteral("Preferences write failed"));
            }
            self->savedSpans.push_back(spans);
            co_return;
        }(this, spans);
    };
    return out;
}

ReaderLayoutSettings settings(int columns)
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(600, 800);
    out.padding = QMarginsF(20, 20, 20, 20);
    out.columns = columns;
    return out;
}

ReaderLayoutSettings bookSettings()
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(450, 650);
    out.padding = QMarginsF(20, 20, 20, 20);
    out.fontSize = 16;
    out.lineHeight = 1.4;
    out.textColor = QColor(Qt::black);
    out.backgroundColor = QColor(Qt::white);
    return out;
}

void settle()
{
    // A fixed number of rounds, because handling one event may post the next; it also ends when
    // something keeps posting events.
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace session_test
