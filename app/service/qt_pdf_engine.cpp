#include "app/service/qt_pdf_engine.h"

#include "app/service/pdf_blocking_reader.h"
#include "app/service/pdf_outline_reader.h"
#include "app/service/pdf_page_tree_check.h"
#include "app/service/pdf_range_device.h"
#include "platform/event_loop_context.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QModelIndex>
#include <algorithm>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <sched.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVO_PDF_AVX2_WHITE 1
#endif

namespace detail {

namespace {

// A hostile outline cannot make the walk unbounded.
constexpr int maxOutlineNodes = 100000;

struct OpenDocument {
    std::unique_ptr<PdfRangeDevice> device;
    std::unique_ptr<QPdfDocument> document;
    QString path; // empty for a document read through a blocking reader
};

QString engineErrorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("PDF file not found");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("Invalid PDF file format");
    case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("Incorrect PDF password");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("Unsupported PDF security scheme");
    case QPdfDocument::Error::DataNotYetAvailable:
        return QStringLiteral("PDF data not available");
    default:
        return QStringLiteral("Unable to open PDF document");
    }
}

} // namespace

struct QtPdfEngineWorker {
    struct Job {
        int priority = 0;
        quint64 sequence = 0;
        std::function<void()> run;
        std::function<void()> cancelled;
        // Settles the caller's future with the error; for a job answered early (below),
        // settles it as done.
        std::function<void(std::exception_ptr)> fail;
        // Disposals: while the worker is stalled the caller hears at once, and the work is
        // still done when the worker is back.
        bool answeredEarly = false;
    };
    using JobKey = std::pair<int, quint64>;

    explicit QtPdfEngineWorker(QtPdfEngine::Watchdog options) : watchdog(std::move(options))
    {
        if (!watchdog.clock) {
            watchdog.clock = [] { return std::chrono::steady_clock::now(); };
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::map<JobKey, Job> queue;
    std::map<quint64, JobKey> queuedRenders;
    quint64 nextSequence = 0;
    bool stopping = false;
    std::unique_ptr<QThread> thread;
    // The blocking readers of remote documents, so that stopping never waits on a read
    // whose answer would need the thread that is stopping.
    std::vector<std::weak_ptr<PdfBlockingReader>> readers;
    // Touched on the worker thread only.
    std::map<quint64, OpenDocument> documents;
    std::atomic<quint64> nextDocument{0};
    std::atomic<int> documentCount{0};

    // The running job as the watchdog sees it (under `mutex`). Time spent waiting for a
    // remote read is not the engine's and is not counted.
    QtPdfEngine::Watchdog watchdog;
    std::thread watcher;
    std::condition_variable watcherWake;
    bool watcherStopping = false;
    bool running = false;
    bool runningCommitted = false; // its result is being handed over; too late to give up
    bool runningAbandoned = false;
    int runningWaits = 0;
    std::chrono::steady_clock::time_point runningSince;
    std::chrono::steady_clock::duration runningSpent{};
    std::function<void(std::exception_ptr)> runningFail;
    bool stalled = false;
    std::atomic<int> stalledJobs{0};
    // The worker thread's id for the scheduler: a stalled job computes on at idle
    // priority, taking only time no other thread wants.
    std::atomic<pid_t> threadId{0};

    static std::exception_ptr stallError()
    {
        return std::make_exception_ptr(StateError(QStringLiteral("The PDF engine stopped responding")));
    }

    void start(const std::shared_ptr<QtPdfEngineWorker>& self)
    {
        // The thread keeps the worker alive while it runs, since a stalled thread is left
        // behind when the engine ends.
        std::weak_ptr<QtPdfEngineWorker> weak = self;
        thread.reset(QThread::create([weak] {
            if (std::shared_ptr<QtPdfEngineWorker> alive = weak.lock()) {
                alive->loop();
            }
        }));
        thread->setObjectName(QStringLiteral("pdf engine"));
        thread->start();
        watcher = std::thread([this] { watch(); });
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            for (const auto& weak : readers) {
                if (auto reader = weak.lock()) {
                    reader->abandon();
                }
            }
            wake.notify_all();
        }
        // A job stuck inside the engine never returns: the thread is left to it rather
        // than waited for, so quitting still ends.
        bool left = false;
        while (thread && !thread->wait(QDeadlineTimer(100))) {
            std::lock_guard lock(mutex);
            if (stalled) {
                left = true;
                break;
            }
        }
        if (left) {
            qWarning("PDF engine: leaving a stalled job behind");
            (void)thread.release();
        }
        {
            std::lock_guard lock(mutex);
            watcherStopping = true;
            watcherWake.notify_all();
        }
        if (watcher.joinable()) {
            watcher.join();
        }
    }

    void loop()
    {
        threadId = gettid();
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) {
                    break;
                }
                auto first = queue.begin();
                job = std::move(first->second);
                queue.erase(first);
                for (auto it = queuedRenders.begin(); it != queuedRenders.end(); ++it) {
                    if (it->second == JobKey{job.priority, job.sequence}) {
                        queuedRenders.erase(it);
                        break;
                    }
                }
                running = true;
                runningCommitted = false;
                runningAbandoned = false;
                runningWaits = 0;
                runningSince = watchdog.clock();
                runningSpent = {};
                runningFail = job.fail;
            }
            job.run();
            {
                std::lock_guard lock(mutex);
                running = false;
                runningFail = nullptr;
                if (stalled) {
                    // The job came back after all: later jobs run again, at the usual
                    // priority where the system lets a thread take it back.
                    stalled = false;
                    const sched_param normal{};
                    if (sched_setscheduler(0, SCHED_OTHER, &normal) != 0) {
                        qWarning("PDF engine: a stalled job ended; taking jobs again at idle priority");
                    } else {
                        qWarning("PDF engine: a stalled job ended; taking jobs again");
                    }
                }
            }
        }
        // Whoever waits on a job the worker will never take hears so.
        std::map<JobKey, Job> left;
        {
            std::lock_guard lock(mutex);
            left = std::move(queue);
            queue.clear();
            queuedRenders.clear();
        }
        const std::exception_ptr stopped = std::make_exception_ptr(StateError(QStringLiteral("PDF engine stopped")));
        for (auto& [key, job] : left) {
            job.fail(stopped);
        }
        documents.clear();
        documentCount = 0;
    }

    // The watchdog: a job that has run past the limit fails, and so does every job
    // waiting behind it and every job asked for until it returns. Qt PDF holds one lock
    // for all its documents and cannot be interrupted, so a fresh thread would only wait
    // on the same lock; answering is what keeps every reader and import going.
    void watch()
    {
        const auto poll = std::clamp<std::chrono::steady_clock::duration>(watchdog.limit / 8, std::chrono::milliseconds(10),
                                                                          std::chrono::seconds(1));
        std::unique_lock lock(mutex);
        while (!watcherStopping) {
            watcherWake.wait_for(lock, poll);
            if (watcherStopping || !running || stalled || runningCommitted || runningWaits > 0) {
                continue;
            }
            if (runningSpent + (watchdog.clock() - runningSince) < watchdog.limit) {
                continue;
            }
            stalled = true;
            runningAbandoned = true;
            ++stalledJobs;
            std::vector<std::function<void(std::exception_ptr)>> failing;
            if (runningFail) {
                failing.push_back(std::exchange(runningFail, nullptr));
            }
            for (auto it = queue.begin(); it != queue.end();) {
                failing.push_back(it->second.fail);
                if (it->second.answeredEarly) {
                    it->second.fail = [](std::exception_ptr) {};
                    ++it;
                } else {
                    queuedRenders.erase(it->second.sequence);
                    it = queue.erase(it);
                }
            }
            // Nothing can end it: Qt PDF cannot be interrupted, and ending the thread
            // would leave the lock it holds taken for good.
            const sched_param idle{};
            if (threadId.load() == 0 || sched_setscheduler(threadId.load(), SCHED_IDLE, &idle) != 0) {
                qWarning("PDF engine: the stalled job keeps its priority");
            }
            qWarning("PDF engine: a job ran past the limit; failing the jobs behind it");
            lock.unlock();
            const std::exception_ptr error = stallError();
            for (const auto& fail : failing) {
                fail(error);
            }
            lock.lock();
        }
    }

    // A remote read of the running job begins or ends.
    void waitingForData(bool begins)
    {
        std::lock_guard lock(mutex);
        if (!running) {
            return;
        }
        const auto now = watchdog.clock();
        if (begins && runningWaits++ == 0) {
            runningSpent += now - runningSince;
        } else if (!begins && --runningWaits == 0) {
            runningSince = now;
        }
    }

    // Called by the running job before it keeps what it made: false when the watchdog
    // gave up on it, whose caller has heard already.
    bool commitRunning()
    {
        std::lock_guard lock(mutex);
        if (runningAbandoned) {
            return false;
        }
        runningCommitted = true;
        return true;
    }

    quint64 enqueue(PdfJobPriority priority, Job job, bool cancellable)
    {
        std::function<void(std::exception_ptr)> failNow;
        quint64 sequence = 0;
        {
            std::lock_guard lock(mutex);
            sequence = ++nextSequence;
            const JobKey key{static_cast<int>(priority), sequence};
            job.priority = key.first;
            job.sequence = sequence;
            if (stalled) {
                failNow = std::exchange(job.fail, [](std::exception_ptr) {});
                if (!job.answeredEarly) {
                    job.run = nullptr;
                }
            }
            if (job.run) {
                queue.emplace(key, std::move(job));
                if (cancellable && !failNow) {
                    queuedRenders.emplace(sequence, key);
                }
                wake.notify_one();
            }
        }
        if (failNow) {
            failNow(stallError());
        }
        return sequence;
    }

    bool cancel(quint64 jobId)
    {
        std::function<void()> cancelled;
        {
            std::lock_guard lock(mutex);
            auto found = queuedRenders.find(jobId);
            if (found == queuedRenders.end()) {
                return false;
            }
            auto job = queue.find(found->second);
            queuedRenders.erase(found);
            if (job == queue.end()) {
                return false;
            }
            cancelled = std::move(job->second.cancelled);
            queue.erase(job);
        }
        if (cancelled) {
            cancelled();
        }
        return true;
    }

    // Runs `work` on the worker and completes the future on the caller's event loop.
    // `answeredEarly`: see Job.
    template <typename T>
    std::pair<quint64, SharedFuture<T>> submit(PdfJobPriority priority, std::function<T()> work, bool cancellable = false,
                                               bool answeredEarly = false)
    {
        Completer<T> completer;
        QPointer<QObject> context = currentThreadContext();
        // The first answer wins: a job the watchdog failed may still come back.
        auto deliver = [context, completer](std::function<void(Completer<T>&)> settle) {
            if (!context) {
                return;
            }
            QMetaObject::invokeMethod(
                context.data(),
                [completer, settle]() mutable {
                    if (!completer.isCompleted()) {
                        settle(completer);
                    }
                },
                Qt::QueuedConnection);
        };
        auto run = [work = std::move(work), deliver]() {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    deliver([](Completer<T>& done) { done.complete(); });
                } else {
                    T value = work();
                    deliver([value = std::move(value)](Completer<T>& done) mutable { done.complete(std::move(value)); });
                }
            } catch (...) {
                std::exception_ptr error = std::current_exception();
                deliver([error](Completer<T>& done) { done.completeError(error); });
            }
        };
        // A cancelled job answers the empty value.
        std::function<void()> cancelled;
        if (cancellable) {
            cancelled = [deliver]() {
                deliver([](Completer<T>& done) {
                    if constexpr (std::is_void_v<T>) {
                        done.complete();
                    } else {
                        done.complete(T{});
                    }
                });
            };
        }
        auto fail = [deliver, answeredEarly](std::exception_ptr error) {
            deliver([error, answeredEarly](Completer<T>& done) {
                if constexpr (std::is_void_v<T>) {
                    if (answeredEarly) {
                        done.complete();
                        return;
                    }
                }
                done.completeError(error);
            });
        };
        Job job;
        job.run = std::move(run);
        job.cancelled = std::move(cancelled);
        job.fail = std::move(fail);
        job.answeredEarly = answeredEarly;
        const bool canCancel = job.cancelled != nullptr;
        const quint64 id = enqueue(priority, std::move(job), canCancel);
        return {id, completer.future()};
    }

    OpenDocument& openOf(quint64 id)
    {
        auto found = documents.find(id);
        if (found == documents.end()) {
            throw StateError(QStringLiteral("PDF document is closed"));
        }
        return found->second;
    }

    QPdfDocument& documentOf(quint64 id) { return *openOf(id).document; }
};

// The engine reads a remote document through this; the watchdog does not count the time
// a read waits for the network.
class WatchedPdfRangeDevice : public PdfRangeDevice {
public:
    WatchedPdfRangeDevice(qint64 size, std::shared_ptr<PdfBlockingReader> reader, QtPdfEngineWorker* worker)
        : PdfRangeDevice(size, std::move(reader)), worker_(worker)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        worker_->waitingForData(true);
        const qint64 got = PdfRangeDevice::readData(data, maxSize);
        worker_->waitingForData(false);
        return got;
    }

private:
    QtPdfEngineWorker* worker_;
};

} // namespace detail

using detail::QtPdfEngineWorker;

std::shared_ptr<QtPdfEngine> QtPdfEngine::shared()
{
    static std::shared_ptr<QtPdfEngine> engine;
    if (!engine) {
        engine = std::make_shared<QtPdfEngine>();
        qAddPostRoutine([] { engine.reset(); });
    }
    return engine;
}

namespace {

// Every engine's worker stops before the application goes: a job still running while
// QCoreApplication is torn down would touch what is already gone.
std::mutex liveWorkersMutex;
std::vector<std::weak_ptr<QtPdfEngineWorker>> liveWorkers;
bool stopRoutineAdded = false;

void stopLiveWorkers()
{
    std::vector<std::weak_ptr<QtPdfEngineWorker>> workers;
    {
        std::lock_guard lock(liveWorkersMutex);
        workers.swap(liveWorkers);
        stopRoutineAdded = false;
    }
    for (const auto& weak : workers) {
        if (auto worker = weak.lock()) {
            worker->stop();
        }
    }
}

} // namespace

QtPdfEngine::QtPdfEngine() : QtPdfEngine(Watchdog{})
{
}

QtPdfEngine::QtPdfEngine(Watchdog watchdog) : worker_(std::make_shared<QtPdfEngineWorker>(std::move(watchdog)))
{
    worker_->start(worker_);
    std::lock_guard lock(liveWorkersMutex);
    liveWorkers.push_back(worker_);
    if (!stopRoutineAdded) {
        stopRoutineAdded = true;
        qAddPostRoutine(stopLiveWorkers);
    }
}

QtPdfEngine::~QtPdfEngine()
{
    worker_->stop();
}

int QtPdfEngine::openDocumentCount() const
{
    return worker_->documentCount.load();
}

int QtPdfEngine::stalledJobCount() const
{
    return worker_->stalledJobs.load();
}

bool QtPdfEngine::isStalled() const
{
    std::lock_guard lock(worker_->mutex);
    return worker_->stalled;
}

SharedFuture<PdfEngineDocument> QtPdfEngine::open(PdfEngineSource source, std::optional<QString> password,
                                                  bool loadAllPageRecords)
{
    QtPdfEngineWorker* worker = worker_.get();
    if (source.reader) {
        std::lock_guard lock(worker->mutex);
        std::erase_if(worker->readers, [](const std::weak_ptr<PdfBlockingReader>& weak) { return weak.expired(); });
        worker->readers.push_back(source.reader);
    }
    std::function<PdfEngineDocument()> work = [worker, source, password, loadAllPageRecords]() {
        // Before the engine sees the file: a page tree that lists itself keeps it busy for
        // good, and every later job of every document waits behind it.
        if (source.reader) {
            PdfPageTreeCheck::check(*source.reader, source.size, [worker](bool begins) { worker->waitingForData(begins); });
        } else {
            PdfPageTreeCheck::check(source.path);
        }
        detail::OpenDocument opened;
        opened.document = std::make_unique<QPdfDocument>();
        if (password) {
            opened.document->setPassword(*password);
        }
        if (source.reader) {
            opened.device = std::make_unique<detail::WatchedPdfRangeDevice>(source.size, source.reader, worker);
            opened.device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            opened.document->load(opened.device.get());
        } else {
            opened.document->load(source.path);
            opened.path = source.path;
        }
        if (opened.document->status() != QPdfDocument::Status::Ready) {
            const QPdfDocument::Error error = opened.document->error();
            throw PdfEngineError(detail::engineErrorText(error), error == QPdfDocument::Error::IncorrectPassword);
        }
        PdfEngineDocument result;
        result.id = ++worker->nextDocument;
        result.pageCount = std::max(0, opened.document->pageCount());
        const int records = loadAllPageRecords ? result.pageCount : std::min(1, result.pageCount);
        result.loadedPageSizes.reserve(static_cast<size_t>(records));
        for (int page = 0; page < records; ++page) {
            result.loadedPageSizes.push_back(opened.document->pagePointSize(page));
        }
        if (!worker->commitRunning()) {
            throw StateError(QStringLiteral("The PDF engine stopped responding"));
        }
        worker->documents.emplace(result.id, std::move(opened));
        ++worker->documentCount;
        return result;
    };
    return worker_->submit<PdfEngineDocument>(PdfJobPriority::document, std::move(work)).second;
}

SharedFuture<std::vector<QSizeF>> QtPdfEngine::loadPageRecords(quint64 document, int first, int last,
                                                               std::chrono::milliseconds budget, PdfJobPriority priority)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<std::vector<QSizeF>()> work = [worker, document, first, last, budget]() {
        QPdfDocument& pdf = worker->documentOf(document);
        std::vector<QSizeF> sizes;
        QElapsedTimer clock;
        clock.start();
        const int end = std::min(last, pdf.pageCount() - 1);
        for (int page = std::max(0, first); page <= end; ++page) {
            sizes.push_back(pdf.pagePointSize(page));
            if (clock.elapsed() >= budget.count()) {
                break;
            }
        }
        return sizes;
    };
    return worker_->submit<std::vector<QSizeF>>(priority, std::move(work)).second;
}

namespace {

// White goes under the page in one pass of our own, in place. Qt's format conversions and
// painter hand large images to a thread pool, and pool threads started from this worker
// race with the application's shutdown. Nearly every pixel of a page is either paper the
// engine left transparent or opaque ink, so those two skip the arithmetic.
// One pixel that is neither clear nor opaque, laid on white: c * a / 255 (rounded) + 255 - a
// for a plain pixel, c + 255 - a for a premultiplied one, both at most 255.
inline quint32 pdfPixelOnWhite(quint32 p, bool premultiplied)
{
    const quint32 a = p >> 24;
    const quint32 under = 255 - a;
    quint32 out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        quint32 c = (p >> shift) & 0xFF;
        if (!premultiplied) {
            c = (c * a + 127) / 255; // a constant divisor: a multiply and a shift
        }
        out |= std::min<quint32>(c + under, 255) << shift;
    }
    return out;
}

#ifdef __SSE2__
// The same for four pixels at once. For x = c * a, (x + 128 + ((x + 128) >> 8)) >> 8 is
// x / 255 rounded, exactly, over the whole range; one pixel in sixteen of a text page is a
// glyph edge, so this path is hot.
inline __m128i pdfPixelsOnWhite(__m128i four, bool premultiplied)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i low = _mm_unpacklo_epi8(four, zero); // two pixels, a channel to 16 bits
    const __m128i high = _mm_unpackhi_epi8(four, zero);
    const __m128i alphaLow = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, 0xFF), 0xFF);
    const __m128i alphaHigh = _mm_shufflehi_epi16(_mm_shufflelo_epi16(high, 0xFF), 0xFF);
    __m128i colour = four;
    if (!premultiplied) {
        const __m128i half = _mm_set1_epi16(128);
        __m128i timesLow = _mm_add_epi16(_mm_mullo_epi16(low, alphaLow), half);
        __m128i timesHigh = _mm_add_epi16(_mm_mullo_epi16(high, alphaHigh), half);
        timesLow = _mm_srli_epi16(_mm_add_epi16(timesLow, _mm_srli_epi16(timesLow, 8)), 8);
        timesHigh = _mm_srli_epi16(_mm_add_epi16(timesHigh, _mm_srli_epi16(timesHigh, 8)), 8);
        colour = _mm_packus_epi16(timesLow, timesHigh);
    }
    const __m128i under = _mm_packus_epi16(_mm_sub_epi16(full, alphaLow), _mm_sub_epi16(full, alphaHigh));
    return _mm_or_si128(_mm_adds_epu8(colour, under), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}
#endif

// One row from `pixel` to `end`, four pixels at a time where it can.
inline void rowOnWhite(quint32* pixel, quint32* const end, bool premultiplied)
{
#ifdef __SSE2__
    // Opaque ones stay, clear ones become white.
    const __m128i opaque = _mm_set1_epi32(255);
    for (; end - pixel >= 4; pixel += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
        const __m128i alpha = _mm_srli_epi32(four, 24);
        const __m128i clear = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
        const int opaqueLanes = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, opaque));
        const int clearLanes = _mm_movemask_epi8(clear);
        if (opaqueLanes == 0xFFFF) {
            continue;
        }
        const __m128i white = (opaqueLanes | clearLanes) == 0xFFFF ? _mm_or_si128(four, clear)
                                                                  : pdfPixelsOnWhite(four, premultiplied);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), white);
    }
#endif
    for (; pixel != end; ++pixel) {
        const quint32 a = *pixel >> 24;
        if (a == 255) {
            continue;
        }
        *pixel = a == 0 ? 0xFFFFFFFFu : pdfPixelOnWhite(*pixel, premultiplied);
    }
}

#ifdef TARVO_PDF_AVX2_WHITE
// The pass reads the whole page from memory, so it is bound by memory more than by
// arithmetic: sixteen pixels (a cache line) are tested at once, and a run that is all paper
// or all ink costs one test; mixed runs go through the four-pixel path. About a tenth
// faster than four pixels a step on a text page, the same pixels.
__attribute__((target("avx2"))) void rowsOnWhiteAvx2(uchar* bits, qsizetype stride, int width, int height, bool premultiplied)
{
    const __m256i opaque = _mm256_set1_epi32(255);
    const __m256i white = _mm256_set1_epi32(-1);
    for (int y = 0; y < height; ++y) {
        auto* pixel = reinterpret_cast<quint32*>(bits + y * stride);
        quint32* const end = pixel + width;
        for (; end - pixel >= 16; pixel += 16) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel + 8));
            const __m256i allAlpha = _mm256_srli_epi32(_mm256_and_si256(first, second), 24);
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(allAlpha, opaque)) == -1) {
                continue;
            }
            const __m256i anyAlpha = _mm256_srli_epi32(_mm256_or_si256(first, second), 24);
            if (_mm256_testz_si256(anyAlpha, anyAlpha)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel), white);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel + 8), white);
                continue;
            }
            rowOnWhite(pixel, pixel + 16, premultiplied);
        }
        rowOnWhite(pixel, end, premultiplied);
    }
}
#endif

QImage onWhite(QImage drawn)
{
    if (drawn.format() != QImage::Format_ARGB32 && drawn.format() != QImage::Format_ARGB32_Premultiplied) {
        drawn = std::move(drawn).convertToFormat(QImage::Format_ARGB32);
    }
    const bool premultiplied = drawn.format() == QImage::Format_ARGB32_Premultiplied;
    const int width = drawn.width();
    const int height = drawn.height();
    const qsizetype stride = drawn.bytesPerLine();
    uchar* const bits = drawn.bits();
#ifdef TARVO_PDF_AVX2_WHITE
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        rowsOnWhiteAvx2(bits, stride, width, height, premultiplied);
    } else
#endif
    {
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<quint32*>(bits + y * stride);
            rowOnWhite(row, row + width, premultiplied);
        }
    }
    // Opaque now: the premultiplied and the plain form are the same pixels.
    if (!premultiplied) {
        drawn.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return drawn;
}

} // namespace

PdfEngine::RenderJob QtPdfEngine::render(quint64 document, int page, QSize scaledSize, QRect clip, PdfJobPriority priority)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<std::optional<QImage>()> work = [worker, document, page, scaledSize, clip]() -> std::optional<QImage> {
        QPdfDocument& pdf = worker->documentOf(document);
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        options.setScaledSize(scaledSize);
        // Qt PDF takes the clip's right and bottom as inclusive and leaves the last column
        // and row transparent; one pixel more on each side covers them.
        options.setScaledClipRect(clip.adjusted(-1, -1, 1, 1));
        QImage drawn = pdf.render(page, clip.size(), options);
        if (drawn.isNull()) {
            return std::nullopt;
        }
        return onWhite(std::move(drawn));
    };
    auto [id, future] = worker_->submit<std::optional<QImage>>(priority, std::move(work), true);
    return RenderJob{id, future};
}

bool QtPdfEngine::cancel(quint64 jobId)
{
    return worker_->cancel(jobId);
}

SharedFuture<QList<PdfOutlineNode>> QtPdfEngine::outline(quint64 document, PdfJobPriority priority)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<QList<PdfOutlineNode>()> work = [worker, document]() {
        detail::OpenDocument& open = worker->openOf(document);
        if (!open.path.isEmpty()) {
            // Qt's bookmark model loads every target page: seconds for a long outline.
            if (std::optional<QList<PdfOutlineNode>> read = PdfOutlineReader::readFile(open.path, detail::maxOutlineNodes)) {
                return std::move(*read);
            }
        }
        QPdfDocument& pdf = *open.document;
        QPdfBookmarkModel model;
        model.setDocument(&pdf);
        QList<PdfOutlineNode> roots;
        // Depth first without recursion: each frame is a parent index and the list that
        // receives its children, filled in place.
        struct Frame {
            QModelIndex parent;
            QList<PdfOutlineNode>* into;
        };
        std::vector<Frame> stack{{QModelIndex(), &roots}};
        int visited = 0;
        while (!stack.empty() && visited < detail::maxOutlineNodes) {
            Frame frame = stack.back();
            stack.pop_back();
            const int rows = model.rowCount(frame.parent);
            frame.into->reserve(rows);
            for (int row = 0; row < rows && visited < detail::maxOutlineNodes; ++row, ++visited) {
                const QModelIndex index = model.index(row, 0, frame.parent);
                PdfOutlineNode node;
                node.title = model.data(index, static_cast<int>(QPdfBookmarkModel::Role::Title)).toString();
                bool ok = false;
                const int page = model.data(index, static_cast<int>(QPdfBookmarkModel::Role::Page)).toInt(&ok);
                if (ok && page >= 0) {
                    node.destination = page + 1;
                }
                frame.into->append(std::move(node));
            }
            // Children after the list is complete, so the pointers into it stay valid.
            for (int row = 0; row < frame.into->size(); ++row) {
                const QModelIndex index = model.index(row, 0, frame.parent);
                if (model.rowCount(index) > 0) {
                    stack.push_back({index, &(*frame.into)[row].children});
                }
            }
        }
        model.setDocument(nullptr);
        return roots;
    };
    return worker_->submit<QList<PdfOutlineNode>>(priority, std::move(work)).second;
}

SharedFuture<void> QtPdfEngine::dispose(quint64 document)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<void()> work = [worker, document]() {
        if (worker->documents.erase(document) > 0) {
            --worker->documentCount;
        }
    };
    return worker_->submit<void>(PdfJobPriority::document, std::move(work), false, true).second;
}
