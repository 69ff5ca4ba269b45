#pragma once

#include "app/model/tts_media_info.h"
#include "app/service/reader_tts_engine.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The now-playing item as published to the system.
struct TtsMediaItem {
    QString id;
    QString title;
    QString album;
    std::optional<QString> artist;
    std::optional<QUrl> artwork;
    bool operator==(const TtsMediaItem&) const = default;
};

// The published playback state: controls in order, system actions, processing state.
struct TtsMediaPlaybackState {
    QStringList controls;
    bool canPlayPause = false;
    bool idle = true;
    bool playing = false;
    double speed = 1.0;
    bool operator==(const TtsMediaPlaybackState&) const = default;
};

// What the system's media session calls and reads: the published state and item, and the
// commands, each run through the action the speech service assigned.
class TtsMediaHandler : public QObject {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>()>;

    explicit TtsMediaHandler(QObject* parent = nullptr);

    void updatePlaybackState(ReaderTtsPlaybackState state, double speed);
    void updateMediaInfo(const TtsMediaInfo& info);

    const TtsMediaPlaybackState& playbackState() const { return playbackState_; }
    const std::optional<TtsMediaItem>& mediaItem() const { return mediaItem_; }
    // How many times the item changed; the same item is published once.
    int mediaItemPublications() const { return mediaItemPublications_; }

    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> stop();
    QCoro::Task<> skipToNext();
    QCoro::Task<> skipToPrevious();

    Action onPlay;
    Action onPause;
    Action onStop;
    Action onSkipToNext;
    Action onSkipToPrevious;

signals:
    void playbackStateChanged();
    void mediaItemChanged();

private:
    TtsMediaPlaybackState playbackState_;
    std::optional<TtsMediaItem> mediaItem_;
    int mediaItemPublications_ = 0;
};
