/*
 * Reads and writes the sort order of one stream folder, which either follows the global order or
 * has its own. The public methods hand a copy of the object to static coroutines, so the settings
 * object may be destroyed while a task is still running. Writing and switching first read the
 * current state, because that decides what has to be stored.
 */
#include "app/service/stream_folder_sort_settings.h"

#include "app/service/main_controller.h"
#include "app/service/stream_sort_store.h"
#include "platform/tarvo_error.h"

namespace {

// Builds the scope under which a folder's setting is written: id "42" gives "folder:42". Reading
// passes the bare id instead.
QString folderScope(const QString& id)
{
    return QStringLiteral("folder:") + id;
}

} // namespace

StreamFolderSortSettings::StreamFolderSortSettings(std::optional<QString> folderSortId,
                                                   std::optional<QString> legacyFolderSortId, bool localOnly)
    : folderSortId_(std::move(folderSortId)), legacyFolderSortId_(std::move(legacyFolderSortId)), localOnly_(localOnly)
{
}

QCoro::Task<StreamFolderSortSettings::State> StreamFolderSortSettings::read() const
{
    return readCopy(*this);
}

QCoro::Task<> StreamFolderSortSettings::write(QString method, bool ascending) const
{
    return writeCopy(*this, std::move(method), ascending);
}

QCoro::Task<> StreamFolderSortSettings::setUseGlobal(bool useGlobal) const
{
    return setUseGlobalCopy(*this, useGlobal);
}

QCoro::Task<StreamFolderSortSettings::State> StreamFolderSortSettings::readCopy(StreamFolderSortSettings settings)
{
    const std::optional<QString> folderId = settings.folderSortId_;
    const std::optional<QString> legacyId = settings.legacyFolderSortId_;
    const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
    // The global order is the answer unless the folder has a setting in "individual" mode. A
    // stored setting in another mode is ignored, method and direction included.
    State state{global.ascending(), global.method(), true};
    if (!folderId) {
        co_return state;
    }
    const std::optional<StreamSortSetting> own =
        co_await StreamSortStore::readFolder(MainController::cachedPrefs(), *folderId, legacyId, settings.localOnly_);
    if (own && own->mode() == QLatin1String("individual")) {
        state = State{own->ascending(), own->method(), false};
    }
    co_return state;
}

// Changes whichever order is in effect, so for a folder that follows the global order this changes
// the global one.
QCoro::Task<> StreamFolderSortSettings::writeCopy(StreamFolderSortSettings settings, QString method, bool ascending)
{
    const State current = co_await readCopy(settings);
    if (current.useGlobal) {
        auto& preferences = MainController::cachedPrefs();
        co_await StreamSortStore::writeGlobalField(preferences, QStringLiteral("streamSortMethod"), method);
        co_await StreamSortStore::writeGlobalField(preferences, QStringLiteral("streamSortAscending"),
                                                   ascending ? QStringLiteral("true") : QStringLiteral("false"));
        co_return;
    }
    // The folder id has a value here: readCopy reports `useGlobal` as false only after finding a
    // folder's own setting.
    co_await StreamSortStore::write(StreamSortSetting(method, folderScope(*settings.folderSortId_), ascending,
                                                      settings.localOnly_, QStringLiteral("individual")));
}

QCoro::Task<> StreamFolderSortSettings::setUseGlobalCopy(StreamFolderSortSettings settings, bool useGlobal)
{
    if (!settings.folderSortId_) {
        throw StateError(QStringLiteral("Folder sorting requires a folder"));
    }
    const State current = co_await readCopy(settings);
    // Nothing is written when the mode already matches, which keeps a folder's individual order
    // from being overwritten with the global one.
    if (current.useGlobal == useGlobal) {
        co_return;
    }
    const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
    // Either way the record takes the global method and direction. Switching to individual
    // therefore starts from the order shown so far; switching to global replaces the folder's own
    // order, so it does not return on switching back.
    co_await StreamSortStore::write(StreamSortSetting(global.method(), folderScope(*settings.folderSortId_), global.ascending(),
                                                      settings.localOnly_,
                                                      useGlobal ? QStringLiteral("global") : QStringLiteral("individual")));
}
