/*
 * Plays one local audio file through Qt Multimedia and turns the player's status and error signals
 * into completed and failed. Both Qt objects are children of this one and are destroyed with it.
 */
#include "app/service/reader_tts_audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

MediaReaderTtsAudioPlayer::MediaReaderTtsAudioPlayer(QObject* parent)
    : ReaderTtsAudioPlayer(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this))
{
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            emit completed();
        } else if (status == QMediaPlayer::InvalidMedia) {
            emit failed(player_->errorString().isEmpty() ? QStringLiteral("Invalid audio") : player_->errorString());
        }
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& message) {
        // Invalid media is already reported by the status handler above, so it is left out here to
        // avoid announcing one failure twice.
        if (error != QMediaPlayer::NoError && player_->mediaStatus() != QMediaPlayer::InvalidMedia) {
            emit failed(message.isEmpty() ? QStringLiteral("Audio playback failed") : message);
        }
    });
}

MediaReaderTtsAudioPlayer::~MediaReaderTtsAudioPlayer() = default;

void MediaReaderTtsAudioPlayer::setFile(const QString& path)
{
    player_->setSource(QUrl::fromLocalFile(path));
}

void MediaReaderTtsAudioPlayer::setSpeed(double speed)
{
    player_->setPlaybackRate(speed);
}

void MediaReaderTtsAudioPlayer::play()
{
    player_->play();
}

void MediaReaderTtsAudioPlayer::pause()
{
    player_->pause();
}

void MediaReaderTtsAudioPlayer::stop()
{
    player_->stop();
    // The empty source makes the player release the file, so setFile must come before the next
    // play.
    player_->setSource(QUrl());
}
