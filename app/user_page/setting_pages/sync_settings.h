#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QVBoxLayout;
class SettingsPageController;
class SyncServiceController;

// "Sync": sync and automatic sync on and off, the backend (WebDAV, SMB, FTP, Baidu
// Netdisk, OneDrive, Dropbox), the conflict rule and the transfer workers, the credential
// sync key, one configuration row per backend, and the deletion of the local files of
// every synced book, and the copies sync kept of what it replaced. The values are the settings controller's; the page rebuilds whenever
// it notifies. Its only state of its own is the busy delete row.
class SyncSettings : public QWidget {
    Q_OBJECT
public:
    // `settings`: the settings the page shows and changes (none: the page stays empty);
    // `sync`: the sync that runs, deletes local files and restores kept libraries (none:
    // turning sync on starts no run, and the delete and restore rows do nothing).
    SyncSettings(SettingsPageController* settings, SyncServiceController* sync, QWidget* parent = nullptr);

    // A backend's row subtitle: its address or account name, else "Click to Set".
    static QString backendSubtitle(const SettingsPageController& settings, const QString& type);
    // What a tap on a backend's row of "Service Config" does.
    void openBackend(const QString& type);
    // "Delete All Local Files": refused while a task runs, asked, then run with the row busy.
    static QCoro::Task<> deleteAllLocalFiles(QPointer<SyncSettings> self);
    bool isDeletingLocalFiles() const { return deleting_; }
    // A kept library back in place of this one: refused while a task runs, asked first.
    static QCoro::Task<> restoreKeptLibrary(QPointer<SyncSettings> self, QString keptPath, QString shownTime);

private:
    void rebuild();
    QWidget* buildDeleteRow();
    // What sync replaced here and kept: the libraries (each restorable) and the book files.
    QList<QWidget*> buildKeptRows();
    void setDeleting(bool deleting);
    void openCredentialKey();
    // Runs a setter, then shows the controller's values again: a refused change notifies
    // nothing, and the control would keep showing what was asked for.
    static QCoro::Task<> settle(QPointer<SyncSettings> self, QCoro::Task<> change);
    static QCoro::Task<> readKeyStored(QPointer<SyncSettings> self);
    static QCoro::Task<> setKey(QPointer<SyncSettings> self);

    QPointer<SettingsPageController> settings_;
    QPointer<SyncServiceController> sync_;
    QVBoxLayout* rows_;
    QWidget* deleteRow_ = nullptr;
    bool deleting_ = false;
    // Whether a credential sync key is stored, once read.
    bool keyStored_ = false;
};
