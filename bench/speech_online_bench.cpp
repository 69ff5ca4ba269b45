// The online speech pipeline against the speech cloud stand-in of scripts/test-services.sh
// (eval "$(scripts/test-services.sh start)" first): speak_to_first_audio is the time from
// `speak` to the first chunk's playback starting (one synthesis over HTTPS on loopback);
// complete_to_next_audio is the gap from one utterance's `onComplete` to the next one's
// playback when that one was preloaded, as the reader's driver speaks sentence after
// sentence. The player starts nothing real, so only the engine's own work is timed.
// Debug build under the sanitizers on the shared 2-core machine: 96 ms to the first
// audio, 0.27 ms from a completion to the preloaded next sentence.
#include "app/service/aliyun_reader_tts_engine.h"
#include "platform/shared_future.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSslCertificate>

#include <optional>

namespace {

class BenchTtsStore : public ReaderTtsSettingsStore {
public:
    QHash<QString, QString> secure{{QStringLiteral("aliyunTtsAppKey"), QStringLiteral("tarvo-test-appkey")},
                                   {QStringLiteral("aliyunTtsToken"), QStringLiteral("tarvo-user-token")}};
    QCoro::Task<QString> getData(QString, QString defaultValue) override { co_return defaultValue; }
    QCoro::Task<> putData(QString, QString) override { co_return; }
    QCoro::Task<QString> getSecureData(QString key, QString defaultValue) override
    {
        co_return secure.value(key, defaultValue);
    }
    QCoro::Task<> putSecureData(QString key, QString value) override
    {
        secure.insert(key, value);
        co_return;
    }
};

// Notes when playback starts; a chunk ends when the bench says so.
class TimingPlayer : public ReaderTtsAudioPlayer {
public:
    QElapsedTimer* clock = nullptr;
    std::optional<qint64> startedAt;
    void setFile(const QString&) override {}
    void setSpeed(double) override {}
    void play() override { startedAt = clock->nsecsElapsed(); }
    void pause() override {}
    void stop() override {}
    void end() { emit completed(); }
};

bool waitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer limit;
    limit.start();
    while (!condition()) {
        if (limit.elapsed() > 60000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Pipeline {
    QElapsedTimer clock;
    TimingPlayer* player = nullptr;
    std::unique_ptr<AliyunReaderTtsEngine> engine;
    std::optional<qint64> completedAt;

    bool open()
    {
        const QString base = qEnvironmentVariable("TARVO_TEST_SPEECH_CLOUD");
        QFile ca(qEnvironmentVariable("TARVO_TEST_SPEECH_CLOUD_CA"));
        if (base.isEmpty() || !ca.open(QIODevice::ReadOnly)) {
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
        auto timing = std::make_unique<TimingPlayer>();
        player = timing.get();
        player->clock = &clock;
        OnlineTtsOptions options;
        options.store = std::make_shared<BenchTtsStore>();
        options.player = std::move(timing);
        options.tlsConfiguration = tls;
        AliyunTtsEndpoints endpoints{base + QStringLiteral("/aliyun/meta/"), base + QStringLiteral("/aliyun/stream/v1/tts")};
        engine = std::make_unique<AliyunReaderTtsEngine>(std::move(options), endpoints);
        ReaderTtsCallbacks callbacks;
        callbacks.onComplete = [this] { completedAt = clock.nsecsElapsed(); };
        run(engine->init(callbacks));
        clock.start();
        return true;
    }
    static bool run(QCoro::Task<> task)
    {
        const SharedFuture<void> done = share(std::move(task));
        return waitUntil([&done] { return done.isDone(); }) && !done.hasError();
    }
};

void BM_SpeakToFirstAudio(benchmark::State& state)
{
    Pipeline p;
    if (!p.open()) {
        state.SkipWithError("no speech cloud stand-in: eval \"$(scripts/test-services.sh start)\"");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        p.player->startedAt.reset();
        const qint64 begin = p.clock.nsecsElapsed();
        if (!Pipeline::run(p.engine->speak(QStringLiteral("Sentence %1 of the chapter.").arg(++n))) || !p.player->startedAt) {
            state.SkipWithError("speak failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(*p.player->startedAt - begin) / 1e9);
        p.player->end();
        waitUntil([&p] { return p.completedAt.has_value(); });
        p.completedAt.reset();
    }
}
BENCHMARK(BM_SpeakToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_CompleteToNextAudioPreloaded(benchmark::State& state)
{
    Pipeline p;
    if (!p.open()) {
        state.SkipWithError("no speech cloud stand-in: eval \"$(scripts/test-services.sh start)\"");
        return;
    }
    int n = 0;
    QString current = QStringLiteral("The first sentence.");
    Pipeline::run(p.engine->speak(current));
    for (auto _ : state) {
        const QString next = QStringLiteral("Sentence %1 of the chapter.").arg(++n);
        Pipeline::run(p.engine->preload(next));
        p.completedAt.reset();
        p.player->startedAt.reset();
        p.player->end();
        if (!waitUntil([&p] { return p.completedAt.has_value(); })) {
            state.SkipWithError("no completion");
            return;
        }
        // The driver speaks the next sentence as soon as it hears of the end.
        Pipeline::run(p.engine->speak(next));
        if (!p.player->startedAt) {
            state.SkipWithError("the next sentence did not start");
            return;
        }
        state.SetIterationTime(static_cast<double>(*p.player->startedAt - *p.completedAt) / 1e9);
    }
}
BENCHMARK(BM_CompleteToNextAudioPreloaded)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

} // namespace
