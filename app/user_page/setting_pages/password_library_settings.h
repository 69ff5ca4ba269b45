#pragma once

#include "app/model/password_library_entry.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QVBoxLayout;

// "Password Library": the stored passwords, masked until the user asks to see one, with
// adding and deleting, and the switch for using them while scanning libraries.
class PasswordLibrarySettings : public QWidget {
    Q_OBJECT
public:
    explicit PasswordLibrarySettings(QWidget* parent = nullptr);

    // The add dialog: the typed text, or none when cancelled. By default a modal dialog.
    using AskPassword = std::function<QCoro::Task<std::optional<QString>>(QPointer<QWidget>)>;
    void setAskPassword(AskPassword ask) { ask_ = std::move(ask); }

    const QList<PasswordLibraryEntry>& entries() const { return entries_; }
    // The texts the list shows now, in order.
    QStringList shownPasswords() const;
    void reveal(qint64 passwordId, bool shown);
    QCheckBox* scanSwitch() const { return scan_; }

    static QCoro::Task<> reload(QPointer<PasswordLibrarySettings> self);
    static QCoro::Task<> addPassword(QPointer<PasswordLibrarySettings> self);
    static QCoro::Task<> deletePassword(QPointer<PasswordLibrarySettings> self, qint64 passwordId);

    // The default add dialog; "Empty Not Allowed" keeps it open.
    static QCoro::Task<std::optional<QString>> showAddPasswordDialog(QPointer<QWidget> context);

private:
    void rebuild();

    QList<PasswordLibraryEntry> entries_;
    QSet<qint64> revealed_;
    QCheckBox* scan_;
    QLabel* empty_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    AskPassword ask_;
};
