#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// "Credential Sync Key": sets, changes or re-enters the key that seals the credentials of
// drive mounts for sync. The key lives only in the keychain and is never shown.
class SyncCredentialKeyDialog {
public:
    // Shows the dialog over `context`'s window. True after a key was stored, false after
    // "Cancel" (and at once when `context` is gone), none when dismissed another way.
    // `forceSet` skips the decrypt check: a valid entry replaces any stored key.
    // `why`, when given, replaces the line that says mount passwords stay on this device
    // without a key (a drive sign-in cannot finish without one).
    static QCoro::Task<std::optional<bool>> showSetKeyDialog(QPointer<QWidget> context, bool forceSet = false,
                                                             QString why = {});
    // True at once when a key is stored; else the forced dialog, whose missing answer
    // counts as false. The sign-in pages stop with "CREDENTIAL_SYNC_KEY_REQUIRED" on false.
    static QCoro::Task<bool> ensureKey(QPointer<QWidget> context);

    // The key rules, in order: an empty first entry, then entries that differ (no
    // trimming, case counts). The failure's toast text; empty when the entries pass.
    static QString validateKey(const QString& key, const QString& confirmation);
};
