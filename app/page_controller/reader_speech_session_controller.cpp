/*
 * Keeps one reading-aloud session alive across reader pages. A reader attaches its publication and
 * callbacks, and the player then reports each sentence to utteranceChanged, which turns the
 * attached reader's page or, with no reader, stores the position. A leaving reader calls
 * beginReaderExit and, if speech goes on, finishReaderExit after it; until then a stop waits.
 * Every ending goes through stop, whose single shared run closes the player, saves the last
 * sentence and clears the session. Many steps suspend, so a QPointer is checked before members are
 * touched again.
 */
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/native_reader_speech_driver.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_publication.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace detail {
// The clock lives inside a function, so it exists from its first use whatever the order of static
// initialisation. An empty function means the system time is used.
static std::function<QDateTime()>& speechSessionClock()
{
    static std::function<QDateTime()> now;
    return now;
}
} // namespace detail

ReaderSpeechSessionController::ReaderSpeechSessionController(QObject* parent) : QObject(parent)
{
    // Running out pauses reading aloud; the page shows "Resume" then.
    pauseTimer_.setOnExpired([this] {
        // The timer can expire when no player exists or when it is already closed, so both are
        // checked. The pause runs detached because a timer callback cannot await it.
        if (ReaderSpeechPlayer* speaking = player(); speaking && !speaking->isClosed()) {
            launchDetached(speaking->pause(), QStringLiteral("speech pause timer"));
        }
    });
    connect(&pauseTimer_, &ReaderTtsPauseTimer::changed, this, &ReaderSpeechSessionController::changed);
}

ReaderSpeechSessionController::~ReaderSpeechSessionController()
{
    playerPhases_.cancel();
}

ReaderSpeechSessionController& ReaderSpeechSessionController::instance()
{
    auto& registry = ControllerRegistry::instance();
    // Created on first request and owned by the registry. Code that only wants to look uses
    // activeOrNull, which creates nothing.
    if (auto* found = registry.tryFind<ReaderSpeechSessionController>()) {
        return *found;
    }
    return *registry.put(std::make_unique<ReaderSpeechSessionController>());
}

ReaderSpeechSessionController* ReaderSpeechSessionController::activeOrNull()
{
    return ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
}

bool ReaderSpeechSessionController::hasActiveSession()
{
    auto* found = activeOrNull();
    return found && found->isActive();
}

void ReaderSpeechSessionController::setClockForTesting(std::function<QDateTime()> now)
{
    detail::speechSessionClock() = std::move(now);
}

// Gives local fields without a zone, with three digits for the milliseconds: 5 ms past 07:08:09
// ends in 07:08:09.005.
QString ReaderSpeechSessionController::finishedDateText(const QDateTime& time)
{
    // Milliseconds always; QDateTime holds no microseconds, so none are added.
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Empty while no book is attached, so it never equals a key made by keyFor, which has a prefix in
// both cases.
QString ReaderSpeechSessionController::bookKey() const
{
    return book_ ? keyFor(book_->bookId, streamBook_) : QString();
}

std::optional<ReaderUtterance> ReaderSpeechSessionController::current() const
{
    return player_ ? player_->current() : std::nullopt;
}

QList<ReaderUtterance> ReaderSpeechSessionController::utterances() const
{
    return player_ && player_->cursor() ? player_->cursor()->currentUtterances() : QList<ReaderUtterance>();
}

double ReaderSpeechSessionController::progress() const
{
    // A finished book counts as 1.0 whatever the cursor says, so the last save of a completed
    // reading stores 100 percent. The flag outlives the player and is cleared by the next play or
    // new player.
    if (completed_) {
        return 1.0;
    }
    return player_ && player_->cursor() ? player_->cursor()->fraction() : 0.0;
}

std::optional<QString> ReaderSpeechSessionController::streamCacheId() const
{
    // Through the session's own key, so that what a session reports reading is one thing.
    static const QString prefix = QStringLiteral("stream:");
    const QString key = bookKey();
    if (!isActive() || !key.startsWith(prefix)) {
        return std::nullopt;
    }
    // For the key "stream:ab12" the seven characters of the prefix are dropped and "ab12" is
    // returned. A local book's "book:12" has been turned away above.
    return key.mid(prefix.size());
}

void ReaderSpeechSessionController::notify()
{
    emit changed();
}

// The prefixes keep the two kinds of book apart: a remote book's record may carry the same numeric
// id as a local one, and without them the session would take one for the other.
QString ReaderSpeechSessionController::keyFor(qint64 bookId, const std::optional<StreamBook>& streamBook)
{
    return streamBook ? QStringLiteral("stream:") + streamBook->uniqueId : QStringLiteral("book:") + QString::number(bookId);
}

QCoro::Task<> ReaderSpeechSessionController::prepareForBook(QString bookKey)
{
    // A session already on this book is left running, so its reader can take it over. One on
    // another book is stopped without a sync.
    if ((book_ || isActive()) && this->bookKey() != bookKey) {
        co_await stop(false);
    }
}

std::unique_ptr<ReaderSpeechDriver> ReaderSpeechSessionController::createDriver(std::function<QString()> conversionMode)
{
    return std::make_unique<NativeReaderSpeechDriver>(TtsServiceController::instance(), std::move(conversionMode));
}

// The player gets a plain pointer to the driver, so the driver must stay alive until the player
// has been closed. The publication is shared with the cursor.
std::unique_ptr<ReaderSpeechPlayer> ReaderSpeechSessionController::createPlayer(
    const ReaderSpeechAttachment& attachment, ReaderSpeechDriver& driver, ReaderSpeechPlayer::UtteranceHandler onUtterance)
{
    return std::make_unique<ReaderSpeechPlayer>(std::make_unique<ReaderSpeechCursor>(attachment.publication), &driver,
                                                std::move(onUtterance));
}

QCoro::Task<> ReaderSpeechSessionController::attachReader(ReaderSpeechAttachment attachment)
{
    QPointer<ReaderSpeechSessionController> self(this);
    // A stop in progress will clear the book, the player and the attachment, so attaching before
    // it ends would lose what is set here. The future is copied first because the run resets
    // `stopping_` itself.
    if (stopping_) {
        SharedFuture<void> running = *stopping_;
        try {
            co_await running;
        } catch (...) {
            // That stop's caller hears of its failure.
        }
        if (!self) {
            co_return;
        }
    }
    const QString key = keyFor(attachment.book.bookId, attachment.streamBook);
    if (book_ && bookKey() != key) {
        co_await stop(false);
        if (!self) {
            co_return;
        }
    }
    // From here the reader owns the publication, and a stop will not close it. This also applies
    // when a reader returns to speech that went on without one.
    owner_ = attachment.owner;
    ownsPublication_ = false;
    book_ = attachment.book;
    streamBook_ = attachment.streamBook;
    chineseConversion_ = attachment.chineseConversion ? attachment.chineseConversion() : QStringLiteral("original");
    coverPath_ = TtsMediaInfo::resolveCoverPath(attachment.documentsPath,
                                                streamBook_ ? std::nullopt : std::optional<qint64>(book_->bookId),
                                                attachment.coverPath);
    startLocation_ = attachment.location;
    publication_ = attachment.publication;
    readStatus_ = streamBook_ ? streamBook_->readStatus : book_->readStatus;
    finishedDate_ = streamBook_ ? streamBook_->finishedDate : book_->finishedDate;
    attachment_ = std::move(attachment);

    // A new player is made only for a fresh session. With one already present, the same book is
    // being joined again, and the voice goes on unless a passage was asked for.
    if (!player_) {
        if (auto* tts = ControllerRegistry::instance().tryFind<TtsServiceController>()) {
            co_await tts->initData();
            if (!self) {
                co_return;
            }
        }
        completed_ = false;
        lastSectionIndex_.reset();
        // While a reader is attached its current conversion mode is asked for at each call. After
        // it has gone, the mode saved by beginReaderExit is used, since the reader's callback has
        // been dropped.
        driver_ = createDriver([this] {
            if (owner_ && attachment_.chineseConversion) {
                return attachment_.chineseConversion();
            }
            return chineseConversion_;
        });
        player_ = createPlayer(attachment_, *driver_,
                               [this](ReaderUtterance utterance) { return utteranceChanged(std::move(utterance)); });
        // Media buttons are bound only for the native driver; another driver from createDriver
        // simply goes without. The handlers hold a guarded pointer because the speech service can
        // keep them after this controller is gone.
        if (auto* native = dynamic_cast<NativeReaderSpeechDriver*>(driver_.get())) {
            native->bindMediaControls(*player_, [self]() -> QCoro::Task<> {
                if (self) {
                    co_await self->play(std::nullopt);
                }
            });
            if (auto* tts = ControllerRegistry::instance().tryFind<TtsServiceController>()) {
                tts->onMediaStop = [self]() -> QCoro::Task<> {
                    if (self) {
                        co_await self->stop(true);
                    }
                };
            }
        }
        playerPhases_ = player_->states().listen([self](const ReaderSpeechPhase& phase) {
            if (self) {
                self->onPhase(phase);
            }
        });
    } else if (attachment_.passage && !attachment_.passage->isEmpty() && player_->cursor() && !player_->isClosed()) {
        // The reader opened at a passage: the voice stops and starts again at its sentence,
        // and following that sentence keeps the reader where it was asked to be.
        const QString passage = *attachment_.passage;
        co_await player_->seek(std::nullopt, passage);
        if (!self) {
            co_return;
        }
    } else if (std::optional<ReaderUtterance> at = player_->current(); at && attachment_.follow) {
        // A reader that took over turns to the sentence being read.
        std::function<QCoro::Task<>(QString)> follow = attachment_.follow;
        co_await follow(at->location);
        if (!self) {
            co_return;
        }
    }
    // Asked for after any page turn above, so the title belongs to the place the reader has
    // reached.
    chapterTitle_ = attachment_.title ? attachment_.title() : QString();
    notify();
}

void ReaderSpeechSessionController::onPhase(ReaderSpeechPhase phase)
{
    // Set before listeners are told, so progress() already gives 1.0 when they redraw.
    if (phase == ReaderSpeechPhase::completed) {
        completed_ = true;
    }
    states_.add(phase);
    notify();
    if (phase != ReaderSpeechPhase::stopped && phase != ReaderSpeechPhase::completed &&
        phase != ReaderSpeechPhase::failed) {
        return;
    }
    // The message is built before the stop is launched, because the stop drops the player and its
    // error with it.
    if (phase == ReaderSpeechPhase::failed && player_ && player_->error()) {
        const QString text = userErrorText(player_->error(), QStringLiteral("Reading aloud"));
        UserNotice::current().showToast(S::texts().loadFailed() + QStringLiteral(": ") + text);
    }
    // The stop is detached since this method is called by the player that the stop will close. The
    // guarded pointer is a parameter, not a capture: parameters are copied into the coroutine
    // frame, while captures would die with the temporary lambda at the first suspension.
    launchDetached(
        [](QPointer<ReaderSpeechSessionController> self) -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            try {
                co_await self->stop(true);
            } catch (...) {
                reportBackgroundError(QStringLiteral("Stopping reading aloud"), errorText(std::current_exception()));
            }
        }(QPointer<ReaderSpeechSessionController>(this)),
        QStringLiteral("speech session end"));
}

void ReaderSpeechSessionController::updateChapterTitle(const ReaderUtterance& utterance)
{
    if (owner_ && attachment_.title) {
        chapterTitle_ = attachment_.title();
        return;
    }
    if (!publication_) {
        return;
    }
    if (auto* txt = dynamic_cast<TxtPublication*>(publication_.get())) {
        const std::shared_ptr<TxtSource>& source = txt->source();
        const double at = source->fractionFor(utterance.location);
        // At least 1, so an empty text does not divide by zero.
        const double length = double(std::max<qint64>(1, source->length()));
        // Takes the last chapter that starts at or before the sentence, which relies on chapters
        // being in ascending order. With a length of 1000, chapters at 0, 400 and 800 and a
        // sentence at 0.5, the starts 0.0 and 0.4 pass, 0.8 ends the loop and the second title
        // stays.
        for (const TxtChapterEntry& chapter : source->chapters()) {
            if (double(chapter.byteOffset) / length > at) {
                break;
            }
            chapterTitle_ = chapter.title;
        }
        return;
    }
    // The contents are searched only when the section changes, so a title found earlier, or given
    // by the reader before it left, stays for the rest of the section.
    if (lastSectionIndex_ == utterance.sectionIndex) {
        return;
    }
    chapterTitle_.clear();
    const QList<PublicationSection> sections = publication_->sections();
    if (utterance.sectionIndex < 0 || utterance.sectionIndex >= int(sections.size())) {
        return;
    }
    const QString path = sections[utterance.sectionIndex].resource.path;
    // Paths alone are compared, so when several entries lead into one resource the first in
    // contents order wins. A section with no entry keeps the empty title set above.
    for (const PublicationTocItem& top : publication_->toc()) {
        if (top.href && top.href->path == path) {
            chapterTitle_ = top.label;
            return;
        }
        for (const PublicationTocItem* item : top.descendants()) {
            if (item->href && item->href->path == path) {
                chapterTitle_ = item->label;
                return;
            }
        }
    }
}

QCoro::Task<> ReaderSpeechSessionController::utteranceChanged(ReaderUtterance utterance)
{
    QPointer<ReaderSpeechSessionController> self(this);
    if (owner_ && attachment_.follow) {
        // Called through a copy because beginReaderExit may clear the callback while the page turn
        // is suspended, which would destroy the function object in use.
        std::function<QCoro::Task<>(QString)> follow = attachment_.follow;
        co_await follow(utterance.location);
        if (!self) {
            co_return;
        }
    }
    // The title must be updated before `lastSectionIndex_`: it compares the two indexes, and in
    // the other order each sentence would look like one from a known section.
    updateChapterTitle(utterance);
    lastSectionIndex_ = utterance.sectionIndex;
    unsaved_ = true;
    if (auto* tts = ControllerRegistry::instance().tryFind<TtsServiceController>()) {
        const QString title = streamBook_ ? streamBook_->name : book_ ? book_->name : QString();
        const QString author = streamBook_ ? streamBook_->author : book_ ? book_->author : QString();
        co_await tts->configureMediaSession(author, chapterTitle_, coverPath_, bookKey(), title);
        if (!self) {
            co_return;
        }
    }
    // An attached reader stores its own place. During a reader's exit finishReaderExit does the
    // saving, so the session writes here only when it is alone.
    if (!owner_ && !pendingExit_) {
        co_await persistCurrent();
        if (!self) {
            co_return;
        }
    }
    notify();
}

QCoro::Task<> ReaderSpeechSessionController::persistCurrent()
{
    const std::optional<ReaderUtterance> at = current();
    if (!at || !book_) {
        co_return;
    }
    const double p = progress();
    // Past 98 percent a book counts as read: 0.985 sets "read", while 0.98 exactly leaves it
    // "reading". A book already "read" is not set back when it is heard again from the start.
    if (p > 0.98) {
        readStatus_ = QStringLiteral("read");
    } else if (readStatus_ != QLatin1String("read")) {
        readStatus_ = QStringLiteral("reading");
    }
    // Only an empty date is filled, so listening again keeps the date of the first finish.
    if (readStatus_ == QLatin1String("read") && finishedDate_.isEmpty()) {
        const std::function<QDateTime()>& clock = detail::speechSessionClock();
        finishedDate_ = finishedDateText(clock ? clock() : QDateTime::currentDateTime());
    }
    // Cleared before the write, so that a sentence arriving while it is suspended can mark the
    // position as unsaved again.
    unsaved_ = false;
    co_await savePosition(*book_, finishedDate_, at->location, readStatus_, streamBook_, p);
}

QCoro::Task<> ReaderSpeechSessionController::play(std::optional<QString> location)
{
    if (!player_) {
        co_return;
    }
    active_ = true;
    completed_ = false;
    notify();
    ReaderSpeechPlayer& speaking = *player_;
    // Resuming goes on from where the voice paused. With a location given, the paused player is
    // started afresh at that place instead.
    if (speaking.phase() == ReaderSpeechPhase::paused && !location) {
        co_await speaking.play(std::nullopt);
        co_return;
    }
    // A call while speech is playing ends here, whatever location it names; moving within the book
    // goes through the seek methods.
    if (isPlaying()) {
        co_return;
    }
    // The starting place is the first one known of the location asked for, the current sentence
    // and the reader's place when it attached. With none of them the player is given no location.
    std::optional<QString> at = location;
    if (!at && speaking.current()) {
        at = speaking.current()->location;
    }
    if (!at && !startLocation_.isEmpty()) {
        at = startLocation_;
    }
    co_await speaking.play(at);
}

QCoro::Task<> ReaderSpeechSessionController::playPause()
{
    if (!player_) {
        co_return;
    }
    if (isPlaying()) {
        co_await player_->pause();
    } else {
        co_await play(std::nullopt);
    }
}

QCoro::Task<> ReaderSpeechSessionController::skip(int delta)
{
    if (!player_) {
        co_return;
    }
    active_ = true;
    co_await player_->skip(delta);
}

QCoro::Task<> ReaderSpeechSessionController::seekFraction(double fraction)
{
    if (player_) {
        co_await player_->seek(fraction, std::nullopt);
    }
}

QCoro::Task<> ReaderSpeechSessionController::seekUtterance(ReaderUtterance utterance)
{
    if (player_) {
        co_await player_->seek(std::nullopt, utterance.location);
    }
}

QCoro::Task<> ReaderSpeechSessionController::stop(bool autoSync)
{
    // Callers that come while a stop is running share it, so the teardown runs once. The first
    // caller's `autoSync` then holds for all of them, and a failure reaches each one that waits.
    if (!stopping_) {
        SharedFuture<void> run = share(stopRun(QPointer<ReaderSpeechSessionController>(this), autoSync));
        // A run that finished without suspending has already done its own reset. Storing it would
        // make the next stop return that old result and leave the new session running.
        if (!run.await_ready()) {
            stopping_ = run;
        }
        return awaitShared(run);
    }
    return awaitShared(*stopping_);
}

QCoro::Task<> ReaderSpeechSessionController::stopRun(QPointer<ReaderSpeechSessionController> self, bool autoSync)
{
    // A reader on its way out still has its last sentence to store, so the teardown waits for
    // finishReaderExit. Without that call after a successful beginReaderExit this wait would not
    // end.
    if (self->pendingExit_) {
        SharedFuture<void> exit = self->pendingExit_->future();
        try {
            co_await exit;
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    // Copied now because the reset below clears these members, while the decisions after it still
    // need them.
    const bool hadReader = self->owner_ != nullptr;
    const bool wasActive = self->active_;
    std::shared_ptr<ReaderPublication> publication = self->publication_;
    const bool ownsPublication = self->ownsPublication_;
    self->pauseTimer_.cancel();
    // Closing the player must not report phases back to onPhase, which would launch another stop.
    self->playerPhases_.cancel();

    std::exception_ptr failure;
    // The player stays until the reset: its cursor holds the sentence the last save stores.
    std::unique_ptr<ReaderSpeechDriver> driver = std::move(self->driver_);
    try {
        if (self->player_) {
            ReaderSpeechPlayer& closing = *self->player_;
            co_await closing.close();
        }
        if (!self) {
            co_return;
        }
        // Only a sentence newer than the last save: a paused session whose reader paged
        // on must not overwrite the reader's place.
        if (self->unsaved_ || self->completed_) {
            co_await self->persistCurrent();
        }
    } catch (...) {
        // The failure is kept rather than thrown so that the driver, publication and session are
        // still cleared. It is thrown again once the state has been reset.
        failure = std::current_exception();
    }
    if (auto* native = dynamic_cast<NativeReaderSpeechDriver*>(driver.get())) {
        co_await native->close();
    }
    driver.reset();
    // Only a publication left behind by a departed reader is closed here; an attached reader still
    // uses its own. An earlier failure takes precedence over one from this close.
    if (ownsPublication && publication) {
        try {
            co_await publication->close();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (!self) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    self->active_ = false;
    // Held in a local until listeners have run, so they find a session without a player and the
    // object is destroyed only after them.
    std::unique_ptr<ReaderSpeechPlayer> closedPlayer = std::move(self->player_);
    self->publication_.reset();
    self->owner_ = nullptr;
    self->attachment_ = ReaderSpeechAttachment{};
    self->book_.reset();
    self->streamBook_.reset();
    self->ownsPublication_ = false;
    self->unsaved_ = false;
    // Reset before listeners are told, so a session or stop begun in response does not join this
    // run.
    self->stopping_.reset();
    self->states_.add(ReaderSpeechPhase::stopped);
    self->notify();
    closedPlayer.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A stop with a reader attached, one for a session that never spoke and one that asks for no
    // sync end here.
    if (!wasActive || hadReader || !autoSync) {
        co_return;
    }
    // Speech ended without a reader: the lists show the new progress, then a sync runs.
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        co_await stream->home().loadRecentBooks();
    }
    if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
        co_await sync->tryAutoSyncAfterBookExit();
    }
}

QCoro::Task<bool> ReaderSpeechSessionController::beginReaderExit(const void* owner, bool keepSpeaking)
{
    // Only the reader that holds the session may end it. One that has since been replaced gets
    // false and the session goes on untouched.
    if (!owner || owner != owner_) {
        co_return false;
    }
    QPointer<ReaderSpeechSessionController> self(this);
    if (attachment_.chineseConversion) {
        // Read before the callback is dropped, since the driver needs the mode for the sentences
        // spoken after the reader has gone.
        chineseConversion_ = attachment_.chineseConversion();
    }
    attachment_.follow = nullptr;
    attachment_.title = nullptr;
    attachment_.chineseConversion = nullptr;
    if (keepSpeaking && active_ && player_) {
        // Set before the wait below, so that a stop arriving meanwhile holds back until the reader
        // has finished leaving.
        pendingExit_.emplace();
        ReaderSpeechPlayer& speaking = *player_;
        co_await speaking.settle();
        if (!self) {
            co_return false;
        }
        owner_ = nullptr;
        // True tells the reader to leave the publication open, as the session now closes it when
        // speech stops. After false it remains the reader's.
        ownsPublication_ = true;
        notify();
        co_return true;
    }
    co_await stop(false);
    co_return false;
}

QCoro::Task<> ReaderSpeechSessionController::finishReaderExit()
{
    if (!pendingExit_) {
        co_return;
    }
    QPointer<ReaderSpeechSessionController> self(this);
    std::exception_ptr failure;
    // Failures are caught so that a stop waiting on this exit is released even when the save
    // fails.
    try {
        // Only a sentence newer than the reader's own last save.
        if (unsaved_) {
            co_await persistCurrent();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && pendingExit_) {
        // The completer is copied and the member emptied first, so whoever resumes on completion
        // no longer sees an exit in progress.
        Completer<void> done = *pendingExit_;
        pendingExit_.reset();
        done.complete();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::shared_ptr<ReaderPublication> ReaderSpeechSessionController::takePublicationFor(QString bookKey, const void* owner)
{
    if (!active_ || !book_ || this->bookKey() != bookKey || !publication_) {
        return nullptr;
    }
    // Ownership passes to the calling reader: a later stop leaves the publication open. Null means
    // the session is not active on this book, and the caller has to open one itself.
    owner_ = owner;
    ownsPublication_ = false;
    notify();
    return publication_;
}

std::optional<QString> ReaderSpeechSessionController::locationForBook(QString bookKey) const
{
    if (!active_ || !book_ || this->bookKey() != bookKey) {
        return std::nullopt;
    }
    const std::optional<ReaderUtterance> at = current();
    return at ? std::optional<QString>(at->location) : std::nullopt;
}

QCoro::Task<> ReaderSpeechSessionController::returnToBook(QPointer<QWidget> context)
{
    if (!active_ || !book_) {
        co_return;
    }
    if (streamBook_) {
        // The remote book opens again through its mount, at the sentence being read.
        const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamBookByUniqueId(streamBook_->uniqueId);
        if (rows.isEmpty()) {
            throw StateError(S::texts().bookNotExist());
        }
        // Read after the query has returned, because speech may have moved on while it ran. Before
        // any sentence is known the place from the last attachment is used.
        const std::optional<ReaderUtterance> spoken = current();
        StreamBookOpenCall call;
        call.context = context;
        call.row = StreamBook::fromMap(rows.front());
        call.targetLocation = spoken ? std::optional<QString>(spoken->location) : std::optional<QString>(startLocation_);
        co_await StreamBookOpenService::openRow(std::move(call));
        co_return;
    }
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryData(book_->bookId);
    if (rows.size() != 1) {
        throw StateError(QStringLiteral("The book is no longer in the library"));
    }
    const std::optional<ReaderUtterance> at = current();
    BookOpenService::OpenOptions options;
    options.targetLocation = at ? std::optional<QString>(at->location) : std::optional<QString>(startLocation_);
    Book latest = Book::fromMap(rows.front());
    // The session takes over the fresh row, so its record matches the one the reader is opened
    // with.
    book_ = latest;
    co_await BookOpenService::openBook(context, attachment_.documentsPath, latest, options);
}

QCoro::Task<> ReaderSpeechSessionController::savePosition(Book book, QString finishedDate, QString location,
                                                          QString readStatus, std::optional<StreamBook> streamBook,
                                                          double fraction)
{
    // The percentage is cut, not rounded, and held within 0 to 100: a fraction of 0.437 is stored
    // as 43, and 0.999 as 99.
    QVariantMap values{{QStringLiteral("lastRead"), location},
                       {QStringLiteral("readPercent"), qint64(std::clamp(std::trunc(fraction * 100), 0.0, 100.0))},
                       {QStringLiteral("readStatus"), readStatus}};
    // An empty date is left out of the update, so a date already in the row is not wiped.
    if (!finishedDate.isEmpty()) {
        values.insert(QStringLiteral("finishedDate"), finishedDate);
    }
    // The row now holds this position: a later stop has no newer sentence to store
    // unless speech moves on.
    if (auto* session = activeOrNull(); session && session->book_ && session->bookKey() == keyFor(book.bookId, streamBook)) {
        session->unsaved_ = false;
    }
    if (!streamBook) {
        co_await DatabaseControllerLocalLibraryOperations::updateData(book.bookId, values);
        co_return;
    }
    co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(streamBook->streamBookId.value_or(0), values);
    // A Kavita server counts a text book's progress too.
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        co_await stream->bookServer().syncKavitaTextReadPercent(*streamBook, values.value(QStringLiteral("readPercent")).toInt(),
                                                   readStatus == QLatin1String("read"));
    }
}
