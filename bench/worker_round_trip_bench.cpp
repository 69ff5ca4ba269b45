// Cost of the worker message layer that every format reader stands on.
// BM_WorkerRoundTrip: one request to a worker and its reply, delivered on the owner's
// event loop (items/s = round trips per second). BM_WorkerBufferHandOver: a 64 MiB
// buffer to the worker and back; it must stay flat with size, as nothing is copied.
#include "platform/worker_thread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

namespace {

void echo(WorkerPort& port, WorkerMessage)
{
    while (auto message = port.receive()) {
        port.send(std::move(*message));
    }
}

QVariant roundTrip(WorkerThread& worker, QVariant message)
{
    QVariant reply;
    QEventLoop loop;
    auto connection = QObject::connect(&worker, &WorkerThread::messageReceived, [&](const QVariant& m) {
        reply = m;
        loop.quit();
    });
    worker.post(std::move(message));
    loop.exec();
    QObject::disconnect(connection);
    return reply;
}

void BM_WorkerRoundTrip(benchmark::State& state)
{
    auto worker = WorkerThread::start(echo, QStringLiteral("bench-echo"));
    const QVariantMap request{{QStringLiteral("id"), 1}, {QStringLiteral("operation"), QStringLiteral("resource")}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(roundTrip(*worker, request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerRoundTrip);

void BM_WorkerBufferHandOver(benchmark::State& state)
{
    auto worker = WorkerThread::start(echo, QStringLiteral("bench-buffer"));
    const QByteArray buffer(state.range(0), 'x');
    for (auto _ : state) {
        const QVariant back = roundTrip(*worker, QVariant(buffer));
        if (back.toByteArray().constData() != buffer.constData()) {
            state.SkipWithError("buffer was copied");
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorkerBufferHandOver)->Arg(64 << 10)->Arg(64 << 20);

} // namespace
