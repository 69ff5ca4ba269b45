/*
 * Replaces the speech output of a session by a silent driver that records each sentence id and
 * lets the test report its end.
 */
#pragma once

#include "app/page_controller/reader_speech_session_controller.h"

// Speaks nothing; the test ends each sentence.
class QuietDriver : public ReaderSpeechDriver {
public:
    QStringList ids;
    QCoro::Task<> speak(QString, QString id) override
    {
        ids << id;
        co_return;
    }
    QCoro::Task<> preload(QString) override { co_return; }
    QCoro::Task<> pause() override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> stopForTransition() override { co_return; }
    // Completes the sentence spoken last, so speak() must have run before; the id list may not be
    // empty here.
    void finish() { events_.add(ReaderSpeechEvent{ids.last(), ReaderSpeechEventType::completed, nullptr}); }
};

// A session whose speech goes through a quiet driver.
class QuietSession : public ReaderSpeechSessionController {
public:
    QuietDriver* driver = nullptr;

protected:
    std::unique_ptr<ReaderSpeechDriver> createDriver(std::function<QString()>) override
    {
        auto made = std::make_unique<QuietDriver>();
        // The session owns the driver; this pointer only lets the test reach it.
        driver = made.get();
        return made;
    }
};
