/*
 * Keeps the playback state and the item shown by the system's media session, and passes its
 * commands on. Updates from the speech side are built as complete values and signalled only when
 * they differ from the last ones. Commands run the assigned action and, except for stop, leave the
 * published state to a later updatePlaybackState.
 */
#include "app/service/tts_media_handler.h"

#include <QFileInfo>

TtsMediaHandler::TtsMediaHandler(QObject* parent) : QObject(parent)
{
    // Together with the struct's defaults this equals the stopped state at speed 1.0, so a first
    // update with those values emits nothing.
    playbackState_.controls = {QStringLiteral("Previous"), QStringLiteral("Play"), QStringLiteral("Stop"),
                               QStringLiteral("Next")};
}

void TtsMediaHandler::updatePlaybackState(ReaderTtsPlaybackState state, double speed)
{
    TtsMediaPlaybackState next;
    const bool playing = state == ReaderTtsPlaybackState::playing;
    next.controls = {QStringLiteral("Previous"), playing ? QStringLiteral("Pause") : QStringLiteral("Play"),
                     QStringLiteral("Stop"), QStringLiteral("Next")};
    next.canPlayPause = state != ReaderTtsPlaybackState::stopped;
    next.idle = state == ReaderTtsPlaybackState::stopped;
    next.playing = playing;
    next.speed = speed;
    if (next == playbackState_) {
        return;
    }
    playbackState_ = next;
    emit playbackStateChanged();
}

void TtsMediaHandler::updateMediaInfo(const TtsMediaInfo& info)
{
    TtsMediaItem item;
    item.id = info.id;
    // With chapter "One" of book "Sea", the title is "One" and the album "Sea"; without a chapter
    // title both are "Sea".
    item.title = info.chapterTitle.isEmpty() ? info.title : info.chapterTitle;
    item.album = info.title;
    if (!info.author.isEmpty()) {
        item.artist = info.author;
    }
    // Checked at every publish: a cover may come and go.
    if (info.coverPath && QFileInfo(*info.coverPath).isFile()) {
        item.artwork = QUrl::fromLocalFile(*info.coverPath);
    }
    // An unset item equals no value, so the first call always publishes.
    if (mediaItem_ == item) {
        return;
    }
    mediaItem_ = item;
    ++mediaItemPublications_;
    emit mediaItemChanged();
}

namespace detail {
static QCoro::Task<> runMediaAction(TtsMediaHandler::Action action)
{
    // Calling an empty std::function throws, so an unassigned command does nothing instead. The
    // action was taken by value: its captures stay alive while its coroutine runs, even if the
    // member is reassigned.
    if (action) {
        QCoro::Task<> running = action();
        co_await std::move(running);
    }
}
} // namespace detail

QCoro::Task<> TtsMediaHandler::play()
{
    return detail::runMediaAction(onPlay);
}

QCoro::Task<> TtsMediaHandler::pause()
{
    return detail::runMediaAction(onPause);
}

QCoro::Task<> TtsMediaHandler::skipToNext()
{
    return detail::runMediaAction(onSkipToNext);
}

QCoro::Task<> TtsMediaHandler::skipToPrevious()
{
    return detail::runMediaAction(onSkipToPrevious);
}

QCoro::Task<> TtsMediaHandler::stop()
{
    Action action = onStop;
    // If the action throws, the idle step below is not reached. If it already led to a stopped
    // update, idle is set and no second signal follows.
    co_await detail::runMediaAction(action);
    // The base stop: the current state again, idle.
    if (!playbackState_.idle) {
        playbackState_.idle = true;
        emit playbackStateChanged();
    }
}
