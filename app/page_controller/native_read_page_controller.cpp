// Construction, the work chain, opening and re-layout, and the application lifecycle.
#include "app/page_controller/native_read_page_controller.h"

#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/service/recognition_regex_service.h"
#include "app/errors/stack_trace.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/toc_progress/reader_toc_progress.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <tuple>

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// A stored style: a JSON object of texts. FormatError for anything else.
std::shared_ptr<BookStyleMap> decodeStyle(const std::optional<QString>& json, const QString& what)
{
    // Missing or blank text means no style and gives null, unlike "{}", which gives an empty map.
    if (!json || json->trimmed().isEmpty()) {
        return nullptr;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw FormatError(what + lit(" is not a JSON object"));
    }
    auto style = std::make_shared<BookStyleMap>();
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of another type rejects the whole style, so a partly read style is never
        // applied.
        if (!it.value().isString()) {
            throw FormatError(what + lit(" holds a value that is not text: ") + it.key());
        }
        style->set(it.key(), it.value().toString());
    }
    return style;
}

} // namespace

NativeReadPageController::NativeReadPageController(Inputs inputs, NativeReadPageServices services, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      services_(std::move(services)),
      controls_(inputs_.controls),
      readStatus_(inputs_.book.readStatus),
      finishedDate_(inputs_.book.finishedDate),
      readingTime_(services_.wallClock, services_.monotonicClock)
{
    if (!controls_) {
        throw ArgumentError(lit("The reader controller needs its page state"));
    }
    recordTimer_.setInterval(recordInterval);
    // Recording goes through the work chain, so it never runs in the middle of an opening or a
    // re-layout. The timer itself starts only at the end of openBook().
    connect(&recordTimer_, &QTimer::timeout, this, [this]() { run([this]() { return recordReading(); }); });
}

NativeReadPageController::~NativeReadPageController()
{
    recordTimer_.stop();
    // The session is a member and goes down with this object; a signal it sends on the way must
    // not reach sessionChanged().
    if (sessionConnection_) {
        disconnect(sessionConnection_);
    }
}

MainController& NativeReadPageController::main() const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        throw StateError(lit("The main controller is not registered"));
    }
    return *main;
}

qint64 NativeReadPageController::markBookId() const
{
    return inputs_.book.bookId;
}

namespace {

// Settings that lay out and paint alike need no new layout.
bool laysOutAlike(const ReaderLayoutSettings& a, const ReaderLayoutSettings& b)
{
    // Equal pagination alone is not enough to skip the work: a new text colour keeps the page
    // breaks but still has to reach the session.
    const auto paint = [](const ReaderLayoutSettings& s) {
        return std::make_tuple(s.textColor.rgba64(), s.customTextColor, s.backgroundColor.rgba64(), s.globalUnderline,
                               s.globalUnderlineOffset, s.bottomAlign, ReaderTextRule::effectSignature(s.textRules));
    };
    return a.hasSamePaginationAs(b) && paint(a) == paint(b);
}

} // namespace

// ---- the work chain ------------------------------------------------------------------

SharedFuture<void> NativeReadPageController::run(std::function<QCoro::Task<>()> action, bool propagateError)
{
    // Each link has two ends: stepA carries the action's own result, stepB only says that it is
    // over. The next link waits on stepB, so a failed action does not stop those behind it.
    Completer<void> stepA;
    Completer<void> stepB;
    SharedFuture<void> before = workChain_;
    // Replaced before runLink() starts, because the action may begin at once and call run()
    // itself; that call then queues behind this link. An action must not await such a nested
    // run(), since each would wait for the other.
    workChain_ = stepB.future();
    runLink(QPointer<NativeReadPageController>(this), before, stepA, stepB, std::move(action), propagateError);
    // With propagateError the caller receives the failure; otherwise the future completes normally
    // and actionFailed() handles it.
    return propagateError ? stepA.future() : stepB.future();
}

QCoro::Task<> NativeReadPageController::runLink(QPointer<NativeReadPageController> self, SharedFuture<void> before,
                                                Completer<void> stepA, Completer<void> stepB,
                                                std::function<QCoro::Task<>()> action, bool propagateError)
{
    co_await before;  // a link never fails
    std::exception_ptr failure;
    try {
        // After closing, the action is skipped but both steps still complete, so nobody waits for
        // ever.
        if (self && !self->closed_) {
            co_await action();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        stepA.completeError(failure);
        if (!propagateError && self) {
            self->actionFailed(failure);
        }
    } else {
        stepA.complete();
    }
    stepB.complete();
}

void NativeReadPageController::actionFailed(std::exception_ptr error)
{
    // Kept until an opening or a re-layout succeeds and clears it.
    error_ = error;
    emit changed();
    reportBackgroundError(lit("Text reader"), errorText(error) + u'\n' + currentStackTrace());
}

// ---- initialize ----------------------------------------------------------------------

QCoro::Task<> NativeReadPageController::initialize()
{
    QPointer<NativeReadPageController> self(this);
    // Both styles are decoded before anything is changed, so a malformed one throws with the page
    // state untouched.
    std::shared_ptr<BookStyleMap> bookStyle = decodeStyle(inputs_.book.bookStyle, lit("Book style"));
    std::shared_ptr<BookStyleMap> seriesStyle = decodeStyle(inputs_.seriesStyle, lit("Series style"));
    main().activateReaderStyle(inputs_.book.bookId, isStream(), bookStyle, &styleOwner_, seriesStyle);
    readStatus_ = inputs_.book.readStatus;
    finishedDate_ = inputs_.book.finishedDate;

    ReadPageController& controls = *controls_;
    controls.bookId = inputs_.book.bookId;
    controls.isStream = isStream();
    controls.streamBook = inputs_.streamBook;
    controls.ready = false;
    controls.closeAllMenus();
    controls.clearSearchState();
    controls.showAnnotationMenu = false;
    controls.touchBlocked = false;
    controls.currentBookmark.reset();
    controls.jumpBackLocation.clear();
    controls.movesSinceJump = 20;
    lastLocation_.reset();

    co_await controls.updateThemesData();
    if (!self) {
        co_return;
    }
    co_await reloadMarks();
}

// ---- viewport: opening and re-layout -------------------------------------------------

SharedFuture<void> NativeReadPageController::viewport(QSizeF size, QMarginsF safeInsets, Brightness brightness)
{
    // Nothing changed, but the caller still gets the end of the chain and so waits for work
    // already queued.
    if (viewportSize_ && *viewportSize_ == size && safeInsets_ == safeInsets && brightness_ == brightness) {
        return workChain_;
    }
    viewportSize_ = size;
    safeInsets_ = safeInsets;
    brightness_ = brightness;
    // A drag through many sizes lays out once for the size it ends at, not once per size.
    if (viewportWaiting_) {
        // The new size is already stored above, so the waiting work will find it. With sizes 800,
        // 810 and 820 arriving during an opening, the first queues a re-layout and the other two
        // share its future.
        return *viewportWaiting_;
    }
    // The work may start inside run() when nothing is ahead of it: only a change still
    // waiting when run() returns is one that later sizes can join.
    viewportQueued_ = true;
    SharedFuture<void> queued = run([this]() {
        // Cleared before the layout begins, so a size that arrives while it runs queues fresh work
        // instead of joining work that may have read the old size.
        viewportQueued_ = false;
        viewportWaiting_.reset();
        // An opening that fails before it creates the session is tried again at the next viewport
        // change.
        return session_ ? relayout() : openBook();
    });
    if (viewportQueued_) {
        viewportWaiting_ = queued;
    }
    return queued;
}

QCoro::Task<> NativeReadPageController::openBook()
{
    QPointer<NativeReadPageController> self(this);
    const QFileInfo file(inputs_.bookPath);
    // A stream book's own hash is preferred when it is present and not empty.
    QString md5 = inputs_.streamBook && inputs_.streamBook->md5 && !inputs_.streamBook->md5->isEmpty() ? *inputs_.streamBook->md5
                                                                                        : inputs_.book.md5;
    // The identity changes with the hash, path, size or modification time. The time is
    // milliseconds times 1000, so 5 ms is written as 5000.
    const QJsonArray identity{md5.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(md5), inputs_.bookPath,
                              double(file.size()),
                              double(file.lastModified().toMSecsSinceEpoch()) * 1000.0};
    bookIdentity_ = QString::fromUtf8(QJsonDocument(identity).toJson(QJsonDocument::Compact));

    ReaderLayoutSettings settings = co_await layoutSettings();
    // Repeated after the waits of this method: self comes first, because closed_ belongs to an
    // object that may be gone.
    if (!self || closed_) {
        co_return;
    }

    std::shared_ptr<ReaderPublication> publication;
    auto* speech = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    if (speech) {
        // A publication already open for speech is taken over, which avoids parsing the same book
        // twice.
        publication = speech->takePublicationFor(speechBookKey(), &styleOwner_);
    }
    const bool fromSpeech = publication != nullptr;
    if (!publication) {
        // Words are counted only for a local book that has no count yet.
        const bool countWords = !isStream() && !inputs_.book.wordCount;
        std::vector<TxtRecognitionRule> rules;
        // Chapter rules are loaded for text books only, known by their type or by the file ending
        // in either case.
        if (inputs_.book.type == QLatin1String("txt") || inputs_.bookPath.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
            const RecognitionRegexService recognition;
            rules = co_await recognition.loadNativeRules();
            if (!self || closed_) {
                co_return;
            }
        }
        publication = co_await PublicationLoader::open(inputs_.bookPath, countWords, std::move(rules));
    }
    if (!self || closed_) {
        // Only a publication opened here is closed here; one taken over from speech is left alone.
        if (!fromSpeech) {
            co_await publication->close();
        }
        co_return;
    }
    publication_ = publication;
    publicationFromSpeech_ = fromSpeech;
    // Set before the session exists, as relayout() sets it before updateSettings(), so the
    // pagination callbacks find the key of the layout in hand.
    paginationKey_ = paginationKeyFor(settings);

    // The session is owned here and never outlives this controller.
    ReaderSessionCallbacks callbacks;
    callbacks.loadDirection = [this](ReaderLayoutSettings s) { return loadDirection(std::move(s)); };
    callbacks.loadPagination = [this]() { return loadPagination(); };
    callbacks.saveDirection = [this](ReaderLayoutSettings s, ReaderDirectionEvidence e) {
        return saveDirection(std::move(s), std::move(e));
    };
    callbacks.saveLocation = [this](ReaderLocation location) { return saveLocation(std::move(location)); };
    callbacks.savePagination = [this](ReaderPageSpanMap spans) { return savePagination(std::move(spans)); };
    session_ = std::make_unique<NativeReaderSession>(publication, settings, callbacks,
                                                     ReaderSessionServices{services_.sessionClock, services_.layouter, nullptr});
    tocProgress_ = std::make_unique<ReaderTocProgress>(publication);
    // The application may have gone to the background before there was a session to pause;
    // lifecycle() could not do it then.
    if (!active_) {
        resumePrefetch_ = session_->pausePrefetch();
    }
    sessionConnection_ = connect(session_.get(), &NativeReaderSession::changed, this, [this]() { sessionChanged(); });
    session_->setBookTitle(inputs_.book.name);

    QString start;
    // An explicit target wins over the place speech has reached, and that wins over the saved
    // location.
    if (inputs_.targetLocation) {
        start = *inputs_.targetLocation;
    } else if (std::optional<QString> spoken = speech ? speech->locationForBook(speechBookKey()) : std::nullopt) {
        start = *spoken;
    } else {
        start = main().resolveBookEntryLocation(inputs_.savedLocation);
    }
    std::optional<double> fraction;
    std::optional<QString> location;
    bool isInteger = false;
    start.trimmed().toLongLong(&isInteger);
    // A start of "12" with a read percent of 30 opens at 0.3 of the book; a percent of 140 is
    // limited to 1.0. An explicit target is never treated this way.
    if (!inputs_.targetLocation && inputs_.streamBook && dynamic_cast<EpubPublication*>(publication.get()) && isInteger) {
        // Comic and PDF readers store a page index: an EPUB opened from it starts by percent.
        fraction = double(std::clamp<qint64>(inputs_.streamBook->readPercent, 0, 100)) / 100.0;
    } else if (!start.isEmpty() && start != QLatin1String("null")) {
        // With an empty start or the text "null", neither value is set and the session chooses
        // where to open.
        location = start;
    }
    co_await session_->open(fraction, location);
    if (!self || closed_) {
        co_return;
    }

    // Not awaited, so the first page does not wait for the contents; prepareToc() calls
    // sessionChanged() once they are ready.
    launchDetached(prepareToc(), lit("Contents progress"));
    co_await refreshMarks();
    if (!self || closed_) {
        co_return;
    }
    if (publicationFromSpeech_) {
        co_await prepareSpeech(inputs_.targetLocation);
        if (!self || closed_) {
            co_return;
        }
    }
    // Uses active_ rather than true, since the application may have been left while the book was
    // opening.
    readingTime_.setActive(active_);
    recordTimer_.start();
    error_ = nullptr;
    emit changed();
}

QCoro::Task<> NativeReadPageController::prepareToc()
{
    QPointer<NativeReadPageController> self(this);
    SharedFuture<void> prepared = tocProgress_->prepare();
    co_await prepared;
    if (!self || closed_) {
        co_return;
    }
    // Dropped before sessionChanged() runs, so an entry found before the contents were ready is
    // not kept.
    lastToc_.reset();
    sessionChanged();
}

QCoro::Task<> NativeReadPageController::relayout()
{
    QPointer<NativeReadPageController> self(this);
    ReaderLayoutSettings settings = co_await layoutSettings();
    if (!self || closed_) {
        co_return;
    }
    // A viewport change can lead to equal settings; the session then keeps its pages and nothing
    // is announced.
    if (laysOutAlike(settings, session_->settings())) {
        co_return;
    }
    paginationKey_ = paginationKeyFor(settings);
    co_await session_->updateSettings(settings);
    if (!self) {
        co_return;
    }
    co_await refreshMarks();
    if (!self) {
        co_return;
    }
    error_ = nullptr;
    emit changed();
}

// ---- lifecycle -----------------------------------------------------------------------

SharedFuture<void> NativeReadPageController::lifecycle(bool resumed)
{
    if (closed_) {
        return workChain_;
    }
    active_ = resumed;
    if (resumed) {
        if (resumePrefetch_) {
            // Moved out and cleared before the call, so each pause is resumed once. A filled
            // resumePrefetch_ is also the mark that prefetching is paused.
            std::function<void()> resume = std::move(resumePrefetch_);
            resumePrefetch_ = nullptr;
            resume();
        }
    } else if (!resumePrefetch_ && session_) {
        // Reached only while nothing is paused, so a second move to the background does not
        // overwrite the first resume function.
        resumePrefetch_ = session_->pausePrefetch();
    }
    // Time counts only when the reader is in front and the session has a location, not while a
    // book is still opening.
    readingTime_.setActive(resumed && session_ && session_->location());
    if (resumed) {
        // An empty action gives the caller a future that completes once the work queued before it
        // is over.
        return run([]() -> QCoro::Task<> { co_return; });
    }
    // Queued like other work, so what is recorded and flushed comes after any opening or re-layout
    // still running.
    return run([this]() { return recordAndFlush(); });
}
