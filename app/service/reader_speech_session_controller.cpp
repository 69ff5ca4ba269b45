/*
 * Ties one speech player to the book being read. Attaching a reader derives a key from its book;
 * if a player exists for another key, it is stopped and dropped before a new one is made, and the
 * new player's phase changes are passed on to `states_`. Callers that stop at the same time share
 * one run through `stopping_`. Saving the reading position is independent of the player and goes
 * straight to the database.
 */
#include "app/service/reader_speech_session_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QPointer>

#include <cmath>

ReaderSpeechSessionController::ReaderSpeechSessionController(QObject* parent) : QObject(parent)
{
    // Running out pauses reading aloud; the page shows "Resume" then.
    pauseTimer_.setOnExpired([this] {
        // The timer may run out when no player exists. The callback cannot await, so the pause is
        // launched detached.
        if (ReaderSpeechPlayer* speaking = player()) {
            launchDetached(speaking->pause(), QStringLiteral("speech pause timer"));
        }
    });
}

ReaderSpeechSessionController::~ReaderSpeechSessionController() = default;

ReaderSpeechSessionController& ReaderSpeechSessionController::instance()
{
    auto& registry = ControllerRegistry::instance();
    if (auto* found = registry.tryFind<ReaderSpeechSessionController>()) {
        return *found;
    }
    // The registry owns the controller; later calls find this one there.
    return *registry.put(std::make_unique<ReaderSpeechSessionController>());
}

bool ReaderSpeechSessionController::hasActiveSession()
{
    // Looks the controller up without instance(), so that merely asking does not create one.
    auto* found = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    return found && found->isActive();
}

QCoro::Task<> ReaderSpeechSessionController::prepareForBook(QString bookKey)
{
    // The parameter hides the method of the same name, hence `this->`. A session of the same book
    // goes on undisturbed.
    if (isActive() && this->bookKey() != bookKey) {
        co_await stop(false);
    }
}

QCoro::Task<> ReaderSpeechSessionController::stop(bool autoSync)
{
    // A call during a running stop joins that run and does not start a second one.
    if (!stopping_) {
        SharedFuture<void> run = share(stopRun(this, autoSync));
        // A run that never suspended has already cleared `stopping_` by now. Storing it here would
        // leave a finished future behind, and later calls would return at once without stopping
        // anything.
        if (!run.await_ready()) {
            stopping_ = run;
        }
        return awaitShared(run);
    }
    return awaitShared(*stopping_);
}

QCoro::Task<> ReaderSpeechSessionController::stopRun(ReaderSpeechSessionController* self, bool autoSync)
{
    // Storing the position on stop (autoSync) needs the engine's current utterance; the
    // stand-in has none to store.
    Q_UNUSED(autoSync);
    // The controller may be destroyed while the player stops, so its fields are touched afterwards
    // only through this guard.
    QPointer<ReaderSpeechSessionController> guard(self);
    try {
        if (ReaderSpeechPlayer* speaking = self->player()) {
            co_await speaking->stop();
        }
    } catch (...) {
        if (guard) {
            // Without this a failed run would stay stored and every later stop() would get its old
            // error. `active_` is left as it was, since the stop did not succeed.
            guard->stopping_.reset();
        }
        throw;
    }
    if (guard) {
        guard->active_ = false;
        guard->stopping_.reset();
    }
}

QCoro::Task<> ReaderSpeechSessionController::play(std::optional<QString> location)
{
    Q_UNUSED(location);
    if (!player()) {
        co_return;
    }
    throw StateError(QStringLiteral("No speech engine is installed"));
}

QCoro::Task<> ReaderSpeechSessionController::skip(int delta)
{
    Q_UNUSED(delta);
    if (!player()) {
        co_return;
    }
    throw StateError(QStringLiteral("No speech engine is installed"));
}

std::unique_ptr<ReaderSpeechPlayer> ReaderSpeechSessionController::createPlayer(const ReaderSpeechAttachment&)
{
    return std::make_unique<ReaderSpeechPlayer>();
}

QString ReaderSpeechSessionController::keyFor(qint64 bookId, const std::optional<StreamBook>& streamBook)
{
    // The prefixes keep the two id ranges apart: local book 7 gives "book:7", a stream book with
    // the unique id 7 gives "stream:7".
    return streamBook ? QStringLiteral("stream:") + streamBook->uniqueId : QStringLiteral("book:") + QString::number(bookId);
}

std::shared_ptr<ReaderPublication> ReaderSpeechSessionController::takePublicationFor(QString bookKey, const void* owner)
{
    Q_UNUSED(bookKey);
    Q_UNUSED(owner);
    return nullptr;
}

std::optional<QString> ReaderSpeechSessionController::locationForBook(QString bookKey) const
{
    Q_UNUSED(bookKey);
    return std::nullopt;
}

QCoro::Task<> ReaderSpeechSessionController::attachReader(ReaderSpeechAttachment attachment)
{
    QPointer<ReaderSpeechSessionController> self(this);
    const QString key = keyFor(attachment.book.bookId, attachment.streamBook);
    // Attaching the same book again keeps the player and its phase; only the owner and the
    // attachment are replaced below.
    if (player_ && bookKey_ != key) {
        // The old player must stop before it is reset, because the stop run calls into it. The
        // wait may outlast the controller, hence the check that follows.
        co_await stop(false);
        if (!self) {
            co_return;
        }
        player_.reset();
    }
    owner_ = attachment.owner;
    bookKey_ = key;
    // `attachment` is moved from here, so `key` and the owner are taken before, and createPlayer()
    // gets the stored member.
    attachment_ = std::move(attachment);
    if (!player_) {
        player_ = createPlayer(attachment_);
        connect(player_.get(), &ReaderSpeechPlayer::phaseChanged, this,
                [this](ReaderSpeechPhase phase) { states_.add(phase); });
    }
}

QCoro::Task<> ReaderSpeechSessionController::savePosition(Book book, QString finishedDate, QString location,
                                                          QString readStatus, std::optional<StreamBook> streamBook,
                                                          double fraction)
{
    // The percentage is cut, not rounded: a fraction of 0.999 becomes 99, so 100 is not shown
    // before the end is reached.
    QVariantMap values{{QStringLiteral("lastRead"), location},
                       {QStringLiteral("readPercent"), qint64(std::trunc(fraction * 100))},
                       {QStringLiteral("readStatus"), readStatus}};
    // An empty date is left out of the values, so the update carries no blank date.
    if (!finishedDate.isEmpty()) {
        values.insert(QStringLiteral("finishedDate"), finishedDate);
    }
    // Local books go through the library operations by their book id; a stream book has its own
    // table and is updated there by its row id.
    if (!streamBook) {
        co_await DatabaseControllerLocalLibraryOperations::updateData(book.bookId, values);
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->update(QStringLiteral("StreamBooks"), sqlValuesFromMap(values), QStringLiteral("stream_book_id = ?"),
                        sqlArgs(streamBook->streamBookId.value_or(0)));
}
