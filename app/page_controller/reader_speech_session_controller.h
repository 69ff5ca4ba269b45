#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/service/reader_speech_player.h"
#include "app/service/reader_tts_pause_timer.h"
#include "platform/broadcast_stream.h"
#include "platform/shared_future.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ReaderPublication;
class NativeReaderSpeechDriver;

// What a text reader hands to reading aloud so that speech can follow it.
struct ReaderSpeechAttachment {
    QString documentsPath;
    Book book;
    // The reader's current chapter title.
    std::function<QString()> title;
    // The reader's current Chinese conversion mode.
    std::function<QString()> chineseConversion;
    std::optional<QString> coverPath;
    QString bookPath;
    // Called with the location of each utterance before it is spoken: the reader turns to it.
    std::function<QCoro::Task<>(QString)> follow;
    const void* owner = nullptr;
    std::shared_ptr<ReaderPublication> publication;
    QString location;
    std::optional<StreamBook> streamBook;
    // Where the reader was asked to open (a note's passage): speech already reading this
    // book restarts there instead of turning the reader back to the spoken sentence.
    std::optional<QString> passage;
};

// Reading aloud for the whole run: one book at a time, read by a speech player over a
// cursor on the book's open publication and the speech service's driver. A text reader
// attaches to it (its owner token); when the reader closes while speech goes on, the
// session keeps the publication and the player, saves the position after every
// sentence, and a reader that opens the book again takes it back.
class ReaderSpeechSessionController : public QObject {
    Q_OBJECT
public:
    explicit ReaderSpeechSessionController(QObject* parent = nullptr);
    ~ReaderSpeechSessionController() override;

    // The registered controller, created and registered when missing.
    static ReaderSpeechSessionController& instance();
    static ReaderSpeechSessionController* activeOrNull();
    // True when a registered controller has an active session.
    static bool hasActiveSession();

    // "book:12" or "stream:<cache id>" of the attached book; empty without one.
    virtual QString bookKey() const;
    // Set by play and skip, cleared by stop.
    virtual bool isActive() const { return active_; }
    // The attached reader; none without one.
    virtual const void* owner() const { return owner_; }
    virtual ReaderSpeechPlayer* player() const { return player_.get(); }
    ReaderSpeechPhase phase() const { return player_ ? player_->phase() : ReaderSpeechPhase::stopped; }
    bool isPlaying() const
    {
        return phase() == ReaderSpeechPhase::speaking || phase() == ReaderSpeechPhase::preparing;
    }
    bool isPaused() const { return phase() == ReaderSpeechPhase::paused; }
    std::optional<ReaderUtterance> current() const;
    QList<ReaderUtterance> utterances() const;
    // 1.0 once the book was read to its end; else the cursor's fraction.
    double progress() const;
    // Speech goes on without a reader: the mini player shows it.
    bool showMiniPlayer() const { return active_ && !owner_; }
    std::optional<QString> streamCacheId() const;
    const std::optional<Book>& book() const { return book_; }
    const std::optional<StreamBook>& streamBook() const { return streamBook_; }
    const QString& chapterTitle() const { return chapterTitle_; }
    const std::optional<QString>& coverPath() const { return coverPath_; }
    const QString& readStatus() const { return readStatus_; }
    const QString& finishedDate() const { return finishedDate_; }
    // The phases of the player, whichever player it is at the time.
    BroadcastStream<ReaderSpeechPhase>& states() { return states_; }
    // Pauses reading aloud when it runs out.
    ReaderTtsPauseTimer& pauseTimer() { return pauseTimer_; }

    // Stops the session of another book (without an automatic sync); else nothing.
    virtual QCoro::Task<> prepareForBook(QString bookKey);
    // Stops once; concurrent calls share the run. Without a reader and with autoSync,
    // the library lists reload and an automatic sync runs ("book_exit").
    virtual QCoro::Task<> stop(bool autoSync = true);
    // Resumes when paused and no location is given; otherwise, unless already speaking,
    // starts at the location, else at the current sentence, else where the reader was.
    virtual QCoro::Task<> play(std::optional<QString> location = std::nullopt);
    QCoro::Task<> playPause();
    // Moves by one sentence (-1 or +1).
    virtual QCoro::Task<> skip(int delta);
    QCoro::Task<> seekFraction(double fraction);
    QCoro::Task<> seekUtterance(ReaderUtterance utterance);

    static QString keyFor(qint64 bookId, const std::optional<StreamBook>& streamBook);
    // The open publication of the book with this key while speech reads it; the owner
    // becomes its attached reader. Else none.
    virtual std::shared_ptr<ReaderPublication> takePublicationFor(QString bookKey, const void* owner);
    // The current utterance's location while speech reads this book.
    virtual std::optional<QString> locationForBook(QString bookKey) const;
    // Makes the reader the owner; a session of another book stops first (without an
    // automatic sync), and the first attachment makes the player.
    virtual QCoro::Task<> attachReader(ReaderSpeechAttachment attachment);
    // A closing reader: true when speech goes on without it (the reader then keeps the
    // publication open and calls finishReaderExit); else the session stops.
    QCoro::Task<bool> beginReaderExit(const void* owner, bool keepSpeaking);
    QCoro::Task<> finishReaderExit();
    // Opens a text reader at the sentence being read (library books).
    QCoro::Task<> returnToBook(QPointer<QWidget> context);

    // Stores a reader's progress in the book's row: "lastRead", "readPercent" (the
    // fraction as a truncated percentage), "readStatus" and a non-empty "finishedDate".
    static QCoro::Task<> savePosition(Book book, QString finishedDate, QString location, QString readStatus,
                                      std::optional<StreamBook> streamBook, double fraction);
    // The local time as the finished date is stored ("2026-12-17T04:05:06.789").
    static QString finishedDateText(const QDateTime& time);
    // For tests: the time finished dates are taken from.
    static void setClockForTesting(std::function<QDateTime()> now);

signals:
    void changed();

protected:
    // The driver of a new session; the speech service's by default.
    virtual std::unique_ptr<ReaderSpeechDriver> createDriver(std::function<QString()> conversionMode);
    // The player of a new session over a cursor on the publication.
    virtual std::unique_ptr<ReaderSpeechPlayer> createPlayer(const ReaderSpeechAttachment& attachment,
                                                             ReaderSpeechDriver& driver,
                                                             ReaderSpeechPlayer::UtteranceHandler onUtterance);
    void setActive(bool active) { active_ = active; }
    const ReaderSpeechAttachment& attachment() const { return attachment_; }

private:
    static QCoro::Task<> stopRun(QPointer<ReaderSpeechSessionController> self, bool autoSync);
    QCoro::Task<> utteranceChanged(ReaderUtterance utterance);
    QCoro::Task<> persistCurrent();
    void onPhase(ReaderSpeechPhase phase);
    void updateChapterTitle(const ReaderUtterance& utterance);
    void notify();

    const void* owner_ = nullptr;
    ReaderSpeechAttachment attachment_;
    std::optional<Book> book_;
    std::optional<StreamBook> streamBook_;
    std::shared_ptr<ReaderPublication> publication_;
    bool ownsPublication_ = false;
    std::unique_ptr<ReaderSpeechDriver> driver_;
    std::unique_ptr<ReaderSpeechPlayer> player_;
    BroadcastStream<ReaderSpeechPhase>::Subscription playerPhases_;
    bool active_ = false;
    bool completed_ = false;
    QString chineseConversion_ = QStringLiteral("original");
    std::optional<QString> coverPath_;
    QString startLocation_;
    QString chapterTitle_;
    QString readStatus_;
    QString finishedDate_;
    std::optional<int> lastSectionIndex_;
    // Speech announced a sentence the book's row does not hold yet.
    bool unsaved_ = false;
    std::optional<Completer<void>> pendingExit_;
    std::optional<SharedFuture<void>> stopping_;
    BroadcastStream<ReaderSpeechPhase> states_;
    ReaderTtsPauseTimer pauseTimer_;
};
