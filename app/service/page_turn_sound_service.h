#pragma once

#include "platform/shared_future.h"

#include <QString>

#include <functional>
#include <optional>

// The sound played on every page turn: one player for the whole application, loads and
// plays strictly one after another, and only the newest play request sounds. The chosen
// file is copied into the application's own "page_turn_sound" folder. Loading and playing
// never fail the reader; they write one line and carry on.
class PageTurnSoundService {
public:
    struct File {
        QString path;
        QString name;
    };
    // The audio player behind the service; tests bring their own.
    struct Player {
        std::function<void(const QString& path)> setSource;
        std::function<bool()> isIdle;
        // Playing, or stopped somewhere past the start.
        std::function<bool()> isAdvanced;
        std::function<void()> seekToStart;
        std::function<void()> play;
        std::function<void()> stop;
    };

    static inline const QString folderName = QStringLiteral("page_turn_sound");

    // Gets the player ready for the first turn, behind earlier sound work.
    static SharedFuture<void> prepare();
    static SharedFuture<void> play();
    // Overtakes the queue: every play still waiting does nothing.
    static SharedFuture<void> stop();
    // Copies the picked file in as the sound, records it and loads it; none when the pick
    // was cancelled.
    static QCoro::Task<std::optional<File>> store(QString pickedPath);
    // Asks the user for a sound file, then `store`.
    static QCoro::Task<std::optional<File>> pickAndStore();

    static QString folder();
    // Tests: an empty player restores the real one.
    static void setPlayer(Player player);
    static int preparations();
};
