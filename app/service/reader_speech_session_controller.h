#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/service/reader_speech_player.h"
#include "app/service/reader_tts_pause_timer.h"
#include "platform/broadcast_stream.h"
#include "platform/shared_future.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ReaderPublication;

// What a text reader hands to reading aloud so that speech can follow it.
struct ReaderSpeechAttachment {
    QString documentsPath;
    Book book;
    std::function<QString()> title;
    std::function<QString()> chineseConversion;
    std::optional<QString> coverPath;
    QString bookPath;
    // Called with the location of each utterance speech starts.
    std::function<QCoro::Task<>(QString)> follow;
    const void* owner = nullptr;
    std::shared_ptr<ReaderPublication> publication;
    QString location;
    std::optional<StreamBook> streamBook;
};

// The read-aloud session: one reader at a time is attached to it (its owner token), and
// its player reads that reader's publication. Read-aloud brings the engines behind this
// interface; until then the player it makes has no engine, so nothing ever speaks and
// playing or skipping fails with a clear error.
class ReaderSpeechSessionController : public QObject {
    Q_OBJECT
public:
    explicit ReaderSpeechSessionController(QObject* parent = nullptr);
    ~ReaderSpeechSessionController() override;

    // The registered controller, created and registered when missing.
    static ReaderSpeechSessionController& instance();
    // True when a registered controller has an active session.
    static bool hasActiveSession();

    // "book:" and the id for a library book; empty without a book.
    virtual QString bookKey() const { return player_ ? bookKey_ : QString(); }
    // Set by play and skip, cleared by stop.
    virtual bool isActive() const { return active_; }
    // The reader attached last; none before the first.
    virtual const void* owner() const { return owner_; }
    virtual ReaderSpeechPlayer* player() const { return player_.get(); }
    // The phases of the player, whichever player it is at the time.
    BroadcastStream<ReaderSpeechPhase>& states() { return states_; }
    // Pauses reading aloud when it runs out.
    ReaderTtsPauseTimer& pauseTimer() { return pauseTimer_; }
    // Stops the session of another book (without an automatic sync); else nothing.
    virtual QCoro::Task<> prepareForBook(QString bookKey);
    // Stops once; concurrent calls share the run.
    virtual QCoro::Task<> stop(bool autoSync = true);
    // With a player: resumes when paused and no location is given; otherwise, unless
    // already speaking, starts at the location, else at the stored one.
    virtual QCoro::Task<> play(std::optional<QString> location = std::nullopt);
    // With a player: moves by delta sentences.
    virtual QCoro::Task<> skip(int delta);

    // "book:" + the book id, or "stream:" + the remote book's unique id.
    static QString keyFor(qint64 bookId, const std::optional<StreamBook>& streamBook);
    // The open publication of the book with this key while speech reads it; the owner
    // becomes its attached reader. Else none.
    virtual std::shared_ptr<ReaderPublication> takePublicationFor(QString bookKey, const void* owner);
    // The current utterance's location while speech reads this book.
    virtual std::optional<QString> locationForBook(QString bookKey) const;
    // Makes the reader the owner; a session of another book stops first (without an
    // automatic sync), and the first attachment makes the player.
    virtual QCoro::Task<> attachReader(ReaderSpeechAttachment attachment);

    // Stores a reader's progress in the book's row: "lastRead", "readPercent" (the
    // fraction as a truncated percentage), "readStatus" and a non-empty "finishedDate".
    static QCoro::Task<> savePosition(Book book, QString finishedDate, QString location, QString readStatus,
                                      std::optional<StreamBook> streamBook, double fraction);

protected:
    // The player of a new session; this one has no engine.
    virtual std::unique_ptr<ReaderSpeechPlayer> createPlayer(const ReaderSpeechAttachment& attachment);
    void setActive(bool active) { active_ = active; }
    const ReaderSpeechAttachment& attachment() const { return attachment_; }

private:
    static QCoro::Task<> stopRun(ReaderSpeechSessionController* self, bool autoSync);

    const void* owner_ = nullptr;
    QString bookKey_;
    bool active_ = false;
    ReaderSpeechAttachment attachment_;
    std::unique_ptr<ReaderSpeechPlayer> player_;
    BroadcastStream<ReaderSpeechPhase> states_;
    ReaderTtsPauseTimer pauseTimer_;
    std::optional<SharedFuture<void>> stopping_;
};
