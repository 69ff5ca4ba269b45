#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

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
};
