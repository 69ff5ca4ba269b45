#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"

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

// The read-aloud session as the library sees it. Read-aloud brings the engines behind
// this interface; until then no session is ever active.
class ReaderSpeechSessionController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The registered controller, created and registered when missing.
    static ReaderSpeechSessionController& instance();
    // True when a registered controller has an active session.
    static bool hasActiveSession();

    // "book:" and the id for a library book; empty without a book.
    virtual QString bookKey() const { return QString(); }
    virtual bool isActive() const { return false; }
    // Stops the session of another book (without an automatic sync); else nothing.
    virtual QCoro::Task<> prepareForBook(QString bookKey);
    virtual QCoro::Task<> stop(bool autoSync = true);

    // "book:" + the book id, or "stream:" + the remote book's unique id.
    static QString keyFor(qint64 bookId, const std::optional<StreamBook>& streamBook);
    // The open publication of the book with this key while speech reads it; the owner
    // becomes its attached reader. Else none.
    virtual std::shared_ptr<ReaderPublication> takePublicationFor(QString bookKey, const void* owner);
    // The current utterance's location while speech reads this book.
    virtual std::optional<QString> locationForBook(QString bookKey) const;
    virtual QCoro::Task<> attachReader(ReaderSpeechAttachment attachment);

    // Stores a reader's progress in the book's row: "lastRead", "readPercent" (the
    // fraction as a truncated percentage), "readStatus" and a non-empty "finishedDate".
    static QCoro::Task<> savePosition(Book book, QString finishedDate, QString location, QString readStatus,
                                      std::optional<StreamBook> streamBook, double fraction);
};
