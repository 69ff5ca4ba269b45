#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

// Plays one audio file at a time at a set speed; the online speech engines play their
// chunks through it.
class ReaderTtsAudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setFile(const QString& path) = 0;
    virtual void setSpeed(double speed) = 0;
    // Starts without waiting; the end comes as `completed`, a failure as `failed`.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops and lets go of the file.
    virtual void stop() = 0;

signals:
    void completed();
    void failed(QString message);
};

// Through Qt Multimedia (GStreamer on Linux, which decodes MP3).
class MediaReaderTtsAudioPlayer : public ReaderTtsAudioPlayer {
    Q_OBJECT
public:
    explicit MediaReaderTtsAudioPlayer(QObject* parent = nullptr);
    ~MediaReaderTtsAudioPlayer() override;

    void setFile(const QString& path) override;
    void setSpeed(double speed) override;
    void play() override;
    void pause() override;
    void stop() override;

private:
    QMediaPlayer* player_;
    QAudioOutput* output_;
};
