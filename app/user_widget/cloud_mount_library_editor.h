#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/cloud_mount_library.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CloudMountController;
class QLineEdit;
class QToolButton;

// What a form's folder chooser gives the editor: the folder and, from a book server's
// library picker, a name for it.
struct CloudMountLibraryPickResult {
    QString path;
    std::optional<QString> alias;
    static CloudMountLibraryPickResult fromPath(QString path) { return {std::move(path), std::nullopt}; }
};

// A form's list of libraries, shared by the form and its editor. Assigning a new list
// notifies; the alias fields write into the records without notifying.
class CloudMountLibraryList : public QObject {
    Q_OBJECT
public:
    explicit CloudMountLibraryList(QList<CloudMountLibrary> value = {}, QObject* parent = nullptr)
        : QObject(parent), value_(std::move(value))
    {
    }
    const QList<CloudMountLibrary>& value() const { return value_; }
    QList<CloudMountLibrary>& edit() { return value_; }
    void set(QList<CloudMountLibrary> value)
    {
        value_ = std::move(value);
        emit changed();
    }

signals:
    void changed();

private:
    QList<CloudMountLibrary> value_;
};

// The "Multi-folder Mount" group of a mount form: one row per library (alias, folder,
// settings, delete) and "Add Library". It edits the form's list in memory only; the form
// prepares and saves it on "Confirm".
class CloudMountLibraryEditor : public QWidget {
    Q_OBJECT
public:
    using PickPath = std::function<QCoro::Task<std::optional<CloudMountLibraryPickResult>>(QString initialPath)>;

    struct Options {
        CloudMountLibraryList* libraries = nullptr;
        qint64 mountId = 0;
        QString sourceType; // the form's mount type; empty when the form passes none
        const CloudMountController* controller = nullptr;
        PickPath pickPath;
    };
    explicit CloudMountLibraryEditor(Options options, QWidget* parent = nullptr);

    // Komga and Kavita libraries follow the server's own libraries.
    bool isServerLibrary() const;
    // The rows' parts, for tests and the tour.
    QList<QLineEdit*> aliasFields() const;
    QList<QToolButton*> deleteButtons() const;
    QList<QToolButton*> settingsButtons() const;

    // "Add Library": the picked folder as a new library at the end.
    QCoro::Task<> addLibrary();
    // A new folder for the library at `index`.
    QCoro::Task<> changeFolder(int index);
    // Removes the library at `index`, never the last one ("Keep at least one library").
    void removeLibrary(int index);
    // Opens the library's settings sheet.
    void openSettings(int index);

    // --- The rules, apart from the widgets -------------------------------------------
    // What a form starts with: copies of the mount's libraries, else its one default
    // library (a new mount's is flat and named after the type; an edited one's after it).
    static QList<CloudMountLibrary> startingLibraries(const CloudMountController& controller,
                                                      const std::optional<CloudMount>& mount, const QString& type);
    // The list as every mount form stores it: aliases trimmed, paths normalised, the sort
    // order the position.
    static QList<CloudMountLibrary> prepareLibraries(const QList<CloudMountLibrary>& libraries);
    static bool hasEmptyAlias(const QList<CloudMountLibrary>& prepared);
    // A library made from a picked folder.
    static CloudMountLibrary newLibrary(qint64 mountId, const CloudMountLibraryPickResult& picked, bool serverLibrary);
    // A library moved to a picked folder: the alias follows only when it was the default.
    static void moveToFolder(CloudMountLibrary& library, const CloudMountLibraryPickResult& picked);
    // The type a library shows as: unknown ones, and "server" outside a book server, as
    // "mixed".
    static QString shownLibraryType(const QString& type, bool serverLibrary);

private:
    void rebuild();

    Options options_;
    QWidget* rows_ = nullptr;
};
