#pragma once

#include "app/model/stream_book.h"

#include <QString>

#include <qcoro/qcorotask.h>

class SecureStorageService;

// The password that opened a remote book's file, kept in the keychain under
// "filePassword:stream:" + the book key, never in the StreamBooks row: sync copies that
// table to the backend, and a password there would travel in the clear. Without a
// keychain nothing is kept and the book asks again; another device asks too, or finds the
// password in its own password library.
class StreamFilePassword {
public:
    static QString key(const QString& bookKey);
    // The kept password, empty when none. A password an older version left in the row is
    // moved into the keychain and the column cleared (the column is left alone when the
    // keychain cannot take it, and the password is still answered).
    static QCoro::Task<QString> load(StreamBook book);
    // False, keeping nothing, when the keychain is unavailable.
    static QCoro::Task<bool> store(QString bookKey, QString password);
    static QCoro::Task<> clear(QString bookKey);
    // Tests: the store used instead of the application's; none restores it.
    static void setStoreForTesting(SecureStorageService* store);
};
