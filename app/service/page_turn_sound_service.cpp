#include "app/service/page_turn_sound_service.h"

#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace {

const QString enabledKey = QStringLiteral("pageTurnSoundEnabled");
const QString pathKey = QStringLiteral("pageTurnSoundFilePath");
const QString nameKey = QStringLiteral("pageTurnSoundFileName");

struct State {
    std::optional<PageTurnSoundService::Player> player;
    SharedFuture<void> queue = SharedFuture<void>::ready();
    int sequence = 0;
    std::optional<QString> loaded;
    int preparations = 0;
};

State& state()
{
    static State current;
    return current;
}

QString pref(const QString& key)
{
    return MainController::hasCachedPrefs() ? MainController::cachedPrefs().getString(key).value_or(QString()) : QString();
}

PageTurnSoundService::Player& player()
{
    if (!state().player) {
        // Lives as long as the application.
        auto* media = new QMediaPlayer;
        auto* output = new QAudioOutput(media);
        media->setAudioOutput(output);
        QObject::connect(media, &QMediaPlayer::errorOccurred, media, [](QMediaPlayer::Error, const QString& message) {
            debugLog(QStringLiteral("PageTurnSound"), QStringLiteral("Failed during playback: ") + message);
        });
        PageTurnSoundService::Player real;
        real.setSource = [media](const QString& path) {
            if (!QFileInfo::exists(path)) {
                throw FileSystemError(QStringLiteral("No such file"), path);
            }
            media->setSource(QUrl::fromLocalFile(path));
        };
        real.isIdle = [media] { return media->mediaStatus() == QMediaPlayer::NoMedia; };
        real.isAdvanced = [media] { return media->playbackState() == QMediaPlayer::PlayingState || media->position() > 0; };
        real.seekToStart = [media] { media->setPosition(0); };
        real.play = [media] { media->play(); };
        real.stop = [media] { media->stop(); };
        state().player = std::move(real);
    }
    return *state().player;
}

bool enabled()
{
    return pref(enabledKey) == QLatin1String("true");
}

void ensureLoaded(const QString& path)
{
    if (state().loaded == path && !player().isIdle()) {
        return;
    }
    player().setSource(path);
    state().loaded = path;
}

// Steps run after the caller's turn of the event loop, so a burst of requests queues up
// and only the newest one plays.
QCoro::Task<> afterThisTurn(SharedFuture<void> before)
{
    co_await before;
    Completer<void> later;
    QTimer::singleShot(0, [later]() mutable { later.complete(); });
    co_await later.future();
}

QCoro::Task<> prepareStep(SharedFuture<void> before)
{
    co_await afterThisTurn(before);
    try {
        const QString path = pref(pathKey);
        if (enabled() && !path.isEmpty() && QFileInfo::exists(path)) {
            ensureLoaded(path);
        }
    } catch (...) {
        debugLog(QStringLiteral("PageTurnSound"), QStringLiteral("Failed to prepare sound: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> playStep(SharedFuture<void> before, int sequence)
{
    co_await afterThisTurn(before);
    if (sequence != state().sequence || !enabled()) {
        co_return;
    }
    const QString path = pref(pathKey);
    if (path.isEmpty()) {
        co_return;
    }
    try {
        ensureLoaded(path);
        if (sequence != state().sequence) {
            co_return;
        }
        if (player().isAdvanced()) {
            player().seekToStart();
        }
        player().play();
    } catch (...) {
        debugLog(QStringLiteral("PageTurnSound"), QStringLiteral("Failed to play sound: ") + errorText(std::current_exception()));
    }
}

// Whether a path names one of our own stored sounds: a file in our folder whose name
// starts with our prefix. Nothing else is ever deleted, whatever the preferences say.
bool isOwnSound(const QString& path)
{
    const QFileInfo info(path);
    return QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(PageTurnSoundService::folder())
        && info.fileName().startsWith(PageTurnSoundService::folderName);
}

} // namespace

QString PageTurnSoundService::folder()
{
    return AppPaths::supportDir() + QLatin1Char('/') + folderName;
}

void PageTurnSoundService::setPlayer(Player player)
{
    state().player = player.play ? std::optional<Player>(std::move(player)) : std::nullopt;
    state().loaded.reset();
}

int PageTurnSoundService::preparations()
{
    return state().preparations;
}

SharedFuture<void> PageTurnSoundService::prepare()
{
    ++state().preparations;
    state().queue = share(prepareStep(state().queue));
    return state().queue;
}

SharedFuture<void> PageTurnSoundService::play()
{
    const int sequence = ++state().sequence;
    state().queue = share(playStep(state().queue, sequence));
    return state().queue;
}

SharedFuture<void> PageTurnSoundService::stop()
{
    ++state().sequence;
    if (state().player || state().loaded) {
        player().stop();
    }
    state().loaded = QString();
    return SharedFuture<void>::ready();
}

QCoro::Task<std::optional<PageTurnSoundService::File>> PageTurnSoundService::pickAndStore()
{
    const QString picked = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                        QStringLiteral("Audio (*.mp3 *.m4a *.aac *.wav)"));
    std::optional<File> stored = co_await store(picked);
    co_return stored;
}

QCoro::Task<std::optional<PageTurnSoundService::File>> PageTurnSoundService::store(QString pickedPath)
{
    if (pickedPath.isEmpty()) {
        co_return std::nullopt;
    }
    co_await stop();
    if (!QDir().mkpath(folder())) {
        throw FileSystemError(QStringLiteral("Cannot create the folder"), folder());
    }
    const QFileInfo picked(pickedPath);
    const QString suffix = picked.suffix().isEmpty() ? QString() : QLatin1Char('.') + picked.suffix();
    const QString target = folder() + QLatin1Char('/') + folderName + suffix;
    if (QDir::cleanPath(picked.absoluteFilePath()) != QDir::cleanPath(target)) {
        QFile::remove(target);
        if (!QFile::copy(pickedPath, target)) {
            throw FileSystemError(QStringLiteral("Cannot copy the sound"), target);
        }
    }
    const QString previous = pref(pathKey);
    if (!previous.isEmpty() && QDir::cleanPath(previous) != QDir::cleanPath(target) && QFileInfo::exists(previous)
        && isOwnSound(previous)) {
        if (!QFile::remove(previous)) {
            throw FileSystemError(QStringLiteral("Cannot delete the old sound"), previous);
        }
    }
    PreferencesStore& prefs = MainController::cachedPrefs();
    co_await prefs.setString(pathKey, target);
    co_await prefs.setString(nameKey, picked.fileName());
    co_await prepare();
    File result{target, picked.fileName()};
    co_return result;
}
