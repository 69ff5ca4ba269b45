/*
 * Puts three speech engines behind one interface. Starting, listing and disposing go to all three,
 * while settings, voices and playback go to the one that active() returns. selectEngine moves that
 * pointer, and the unique_ptr members own the engines for the composite's whole life.
 */
#include "app/service/composite_reader_tts_engine.h"

#include "app/service/aliyun_reader_tts_engine.h"
#include "app/service/azure_reader_tts_engine.h"
#include "app/service/system_reader_tts_engine.h"
#include "platform/diagnostics.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

namespace {

// Turns a std::exception from an engine's start into a log line, so awaiting the task does not
// throw it. The engine is a plain pointer and must outlive the task.
QCoro::Task<> initSwallowingFailure(ReaderTtsEngine* engine, ReaderTtsCallbacks callbacks)
{
    try {
        co_await engine->init(std::move(callbacks));
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("speech"), QStringLiteral("Speech engine failed to start: ") + errorText(error));
    }
}

} // namespace

CompositeReaderTtsEngine::CompositeReaderTtsEngine()
    : CompositeReaderTtsEngine(std::make_unique<SystemReaderTtsEngine>(), std::make_unique<AliyunReaderTtsEngine>(),
                               std::make_unique<AzureReaderTtsEngine>())
{
}

// All three pointers must be set, as the methods dereference them without a check.
CompositeReaderTtsEngine::CompositeReaderTtsEngine(std::unique_ptr<ReaderTtsEngine> system,
                                                   std::unique_ptr<ReaderTtsEngine> aliyun,
                                                   std::unique_ptr<ReaderTtsEngine> azure)
    : system_(std::move(system)), aliyun_(std::move(aliyun)), azure_(std::move(azure))
{
}

CompositeReaderTtsEngine::~CompositeReaderTtsEngine() = default;

// The pointer moves only after both other engines have stopped. Until then, calls still reach the
// previously active engine, and if a stop throws, that engine stays selected. The chosen engine
// itself is not stopped, so selecting the active one again does not interrupt it.
QCoro::Task<> CompositeReaderTtsEngine::selectEngine(QString engineId)
{
    if (engineId == ReaderTtsEngineIds::aliyun()) {
        co_await system_->stop();
        co_await azure_->stop();
        active_ = aliyun_.get();
    } else if (engineId == ReaderTtsEngineIds::azure()) {
        co_await system_->stop();
        co_await aliyun_->stop();
        active_ = azure_.get();
    } else {
        co_await aliyun_->stop();
        co_await azure_->stop();
        active_ = system_.get();
    }
}

QCoro::Task<> CompositeReaderTtsEngine::init(ReaderTtsCallbacks callbacks)
{
    // All three at once; each one's failure stays its own.
    const SharedFuture<void> system = share(initSwallowingFailure(system_.get(), callbacks));
    const SharedFuture<void> aliyun = share(initSwallowingFailure(aliyun_.get(), callbacks));
    const SharedFuture<void> azure = share(initSwallowingFailure(azure_.get(), callbacks));
    // Awaited only once all three are started, so the whole takes about as long as the slowest
    // engine rather than the sum.
    co_await system;
    co_await aliyun;
    co_await azure;
}

QCoro::Task<> CompositeReaderTtsEngine::applySettings(ReaderTtsSettings settings)
{
    // Only the engine active now receives the settings, and selectEngine passes none on, so
    // settings meant for another engine have to come after selecting it.
    co_await active().applySettings(std::move(settings));
}

QCoro::Task<QList<ReaderTtsEngineOption>> CompositeReaderTtsEngine::getEngines()
{
    QList<ReaderTtsEngineOption> options;
    for (ReaderTtsEngine* engine : {system_.get(), aliyun_.get(), azure_.get()}) {
        // The try sits inside the loop so that a failure skips one engine and the next is still
        // asked. Nothing is appended before the await succeeds, so a failing engine leaves no
        // partial entries.
        try {
            options.append(co_await engine->getEngines());
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("speech"), QStringLiteral("Speech engine failed to list itself: ") + errorText(error));
        }
    }
    co_return options;
}

QCoro::Task<QList<ReaderTtsVoice>> CompositeReaderTtsEngine::getVoices()
{
    co_return co_await active().getVoices();
}

QCoro::Task<> CompositeReaderTtsEngine::speak(QString text)
{
    co_await active().speak(std::move(text));
}

QCoro::Task<> CompositeReaderTtsEngine::preload(QString text)
{
    co_await active().preload(std::move(text));
}

QCoro::Task<> CompositeReaderTtsEngine::pause()
{
    co_await active().pause();
}

QCoro::Task<> CompositeReaderTtsEngine::stop()
{
    // Stopping the active engine is enough here because selectEngine has stopped the others.
    co_await active().stop();
}

QCoro::Task<> CompositeReaderTtsEngine::dispose()
{
    // init started all three, so all three are disposed one after the other, whichever is active.
    co_await system_->dispose();
    co_await aliyun_->dispose();
    co_await azure_->dispose();
}
