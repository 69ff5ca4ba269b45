#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The sort of one folder of a stream library: the folder's own row of the sort table
// ("folder:" and its id, taking over a "legacy:" row once), or the global setting it
// follows. Without a folder sort id (a library root) it is the global setting.
class StreamFolderSortSettings {
public:
    struct State {
        bool ascending = true;
        QString method = QStringLiteral("name");
        bool useGlobal = true;
    };

    StreamFolderSortSettings(std::optional<QString> folderSortId, std::optional<QString> legacyFolderSortId,
                             bool localOnly);

    QCoro::Task<State> read() const;
    // Writes the global setting while the folder follows it, else the folder's own row.
    QCoro::Task<> write(QString method, bool ascending) const;
    // Leaving the global sort starts the folder with a copy of it.
    QCoro::Task<> setUseGlobal(bool useGlobal) const;

    const std::optional<QString>& folderSortId() const { return folderSortId_; }
    bool isLocalOnly() const { return localOnly_; }

private:
    // The coroutines work on copies: a handle is often a temporary of the awaiting line.
    static QCoro::Task<State> readCopy(StreamFolderSortSettings settings);
    static QCoro::Task<> writeCopy(StreamFolderSortSettings settings, QString method, bool ascending);
    static QCoro::Task<> setUseGlobalCopy(StreamFolderSortSettings settings, bool useGlobal);

    std::optional<QString> folderSortId_;
    std::optional<QString> legacyFolderSortId_;
    bool localOnly_;
};
