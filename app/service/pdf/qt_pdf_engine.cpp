#include "app/service/pdf/qt_pdf_engine.h"

#include "app/service/pdf/pdf_blocking_reader.h"
#include "app/service/pdf/pdf_engine_wire.h"
#include "app/service/pdf/pdf_outline_reader.h"
#include "app/service/pdf/pdf_page_tree_check.h"
#include "app/service/pdf/pdf_render_trace.h"
#include "app/service/pdf/pdf_scan_page.h"
#include "app/service/pdf/pdf_scan_page_drawer.h"
#include "app/service/pdf/pdf_xref_reader.h"
#include "platform/event_loop_context.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace detail {

namespace {

// A hostile outline cannot make the walk unbounded.
constexpr int maxOutlineNodes = 100000;
// The most a remote read of the engine process is answered at once.
constexpr qint64 maxEngineRead = qint64(64) << 20;

// The generation of a document the engine has not opened yet (see openFromObjects).
constexpr quint64 engineNotOpen = std::numeric_limits<quint64>::max();

// A document as the app knows it: enough to open it again in a fresh engine process.
struct OpenDocument {
    PdfEngineSource source;
    std::optional<QString> password;
    quint64 generation = 0; // the engine process it is open in, or engineNotOpen
    // A remote file's objects where its sections put them: each page's are fetched
    // together before the engine reads them one by one.
    std::shared_ptr<PdfXrefReader> objects;
    // A local file's, read at its first render for the pages that are one picture; none
    // when the file cannot be opened.
    std::shared_ptr<PdfXrefReader> localObjects;
    bool localObjectsTried = false;
    bool pagesAheadTold = false; // a remote file's later pages' objects, once a page is drawn
};

// The engine process's program: beside the app's, or where the build put it.
QString engineProgram()
{
    static const QString program = [] {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tarvo-pdf-engine");
#ifdef TARVO_PDF_ENGINE_PROGRAM
        if (!QFileInfo(beside).isExecutable()) {
            return QStringLiteral(TARVO_PDF_ENGINE_PROGRAM);
        }
#endif
        return beside;
    }();
    return program;
}

// Page-sized buffers shared with the engine process, which draws into them: a page's pixels
// cross without a copy, and a page the cache lets go gives its buffer, already touched,
// to the next render, so a reading session does not fault in fresh memory for every page.
// Free pages are kept while they and the pages in use together stay within what the render
// cache may hold and the page drawn beside it, so that the next document (continuous reading, a book opened after
// another) renders into memory touched before; a few are kept once no document has been
// open for a while.
class PdfEngineSharedPages {
public:
    struct Page {
        quint64 id = 0;
        int descriptor = -1;
        uchar* pixels = nullptr;
        qsizetype capacity = 0;
        quint64 sentTo = 0; // the engine process generation that has it mapped
    };

    ~PdfEngineSharedPages()
    {
        for (const Page& page : free_) {
            unmap(page);
        }
    }

    // A free page of at least `bytes`, or a new one; none when the system refuses.
    std::optional<Page> take(qsizetype bytes)
    {
        std::lock_guard lock(mutex_);
        largest_ = std::max(largest_, bytes);
        // The smallest that fits, so that a small page does not take a large one's memory.
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->capacity >= bytes && (best == free_.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best != free_.end()) {
            Page page = *best;
            free_.erase(best);
            freeBytes_ -= page.capacity;
            inUseBytes_ += page.capacity;
            return page;
        }
        // Pages of one book differ a little in size (a cover, a plate): a new page takes the
        // size of the largest asked for when that is close, so that every page of the book
        // fits into the memory of any other one let go.
        const qsizetype room = largest_ - bytes <= bytes / 4 ? largest_ : bytes;
        Page page;
        page.id = ++nextId_;
        page.capacity = (room + 4095) / 4096 * 4096;
        page.descriptor = ::memfd_create("tarvo-pdf-page", MFD_CLOEXEC);
        if (page.descriptor < 0 || ::ftruncate(page.descriptor, page.capacity) != 0) {
            unmap(page);
            return std::nullopt;
        }
        // The page's memory is made at once rather than fault by fault as the engine first
        // draws into it, which costs about twice as much on a virtual machine. Refused, the
        // memory comes at first touch as before.
        ::fallocate(page.descriptor, 0, 0, page.capacity);
        void* mapped = ::mmap(nullptr, size_t(page.capacity), PROT_READ | PROT_WRITE, MAP_SHARED, page.descriptor, 0);
        if (mapped == MAP_FAILED) {
            unmap(page);
            return std::nullopt;
        }
        page.pixels = static_cast<uchar*>(mapped);
        inUseBytes_ += page.capacity;
        return page;
    }

    // Back from an image that went, or from a render that did not use it.
    void give(const Page& page)
    {
        std::lock_guard lock(mutex_);
        inUseBytes_ -= page.capacity;
        free_.insert(free_.begin(), page);
        freeBytes_ += page.capacity;
        // A full cache holds its pages while the next one is drawn into one more: keeping
        // that one too lets the next document read without making a page.
        dropFree(keptBytes + page.capacity);
    }

    // Down to a few free pages: no document has been open for a while.
    void trim()
    {
        std::lock_guard lock(mutex_);
        dropFree(0);
    }


    // The pages the engine process should let go of, since the last ask.
    QList<quint64> takeForgotten()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(forgotten_, {});
    }

    // What the render cache holds at most (PdfRenderService::maxCachedBytes).
    static constexpr qsizetype keptBytes = qsizetype(128) << 20;

private:
    static constexpr size_t maxFree = 3;

    // The oldest free pages go while there are more than a few and all pages together
    // pass `budget`.
    void dropFree(qsizetype budget)
    {
        while (free_.size() > maxFree && freeBytes_ + inUseBytes_ > budget) {
            unmap(free_.back());
            forgotten_.append(free_.back().id);
            freeBytes_ -= free_.back().capacity;
            free_.pop_back();
        }
    }

    static void unmap(const Page& page)
    {
        if (page.pixels) {
            ::munmap(page.pixels, size_t(page.capacity));
        }
        if (page.descriptor >= 0) {
            ::close(page.descriptor);
        }
    }

    std::mutex mutex_;
    std::vector<Page> free_;
    qsizetype freeBytes_ = 0;
    qsizetype largest_ = 0;
    qsizetype inUseBytes_ = 0;
    QList<quint64> forgotten_;
    quint64 nextId_ = 0;
};

// A rendered image's pixels: its shared page, given back when the image goes.
struct PdfEnginePixels {
    PdfEngineSharedPages::Page page;
    std::shared_ptr<PdfEngineSharedPages> pages;

    static void release(void* held)
    {
        auto* pixels = static_cast<PdfEnginePixels*>(held);
        pixels->pages->give(pixels->page);
        delete pixels;
    }
};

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
    // Documents answered from their own objects whose engine open waits for their first
    // render to end (under `mutex`).
    std::set<quint64> engineOpensWaiting;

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
    // The running render, which a cancel stops part-way where it can (a page drawn from its
    // picture: its read and its decode end); the engine's own draw cannot be stopped.
    quint64 runningSequence = 0;
    bool runningCancellable = false;
    std::atomic<bool> runningStopAsked{false};
    std::shared_ptr<PdfBlockingReader::Pieces> runningPieces;
    bool stalled = false;
    std::atomic<int> stalledJobs{0};
    std::atomic<int> scanPagesDrawn{0};
    // The engine process: Qt PDF runs there, so that a job it computes on for good is
    // ended with the process. Started at the first job and again after one ended; `pid`
    // is read by the watchdog (under `mutex`), the socket is the worker's.
    pid_t pid = 0;
    int socket = -1;
    quint64 generation = 0;
    std::shared_ptr<PdfEngineSharedPages> sharedPages = std::make_shared<PdfEngineSharedPages>();
    static constexpr std::chrono::seconds idlePagesKept{20};
    bool pagesTrimmed = true; // the worker's own

    static std::exception_ptr stallError()
    {
        return std::make_exception_ptr(StateError(QStringLiteral("The PDF engine stopped responding")));
    }

    void start(const std::shared_ptr<QtPdfEngineWorker>& self)
    {
        // The thread keeps the worker alive while it runs.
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
            // A job inside the engine ends with its process, so quitting never waits on it.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
            wake.notify_all();
        }
        if (thread) {
            thread->wait();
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
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                const auto ready = [&] { return stopping || !queue.empty(); };
                // Free shared pages wait for the next document; a few are kept once none
                // has been open for a while.
                if (!ready() && documentCount == 0 && !pagesTrimmed && !wake.wait_for(lock, idlePagesKept, ready)) {
                    lock.unlock();
                    sharedPages->trim();
                    pagesTrimmed = true;
                    continue;
                }
                wake.wait(lock, ready);
                if (stopping) {
                    break;
                }
                auto first = queue.begin();
                job = std::move(first->second);
                queue.erase(first);
                runningCancellable = false;
                for (auto it = queuedRenders.begin(); it != queuedRenders.end(); ++it) {
                    if (it->second == JobKey{job.priority, job.sequence}) {
                        queuedRenders.erase(it);
                        runningCancellable = true;
                        break;
                    }
                }
                runningSequence = job.sequence;
                runningStopAsked = false;
                running = true;
                runningCommitted = false;
                runningAbandoned = false;
                runningWaits = 0;
                runningSince = watchdog.clock();
                runningSpent = {};
                runningFail = job.fail;
            }
            job.run();
            bool ended = false;
            {
                std::lock_guard lock(mutex);
                running = false;
                runningCancellable = false;
                runningPieces.reset();
                runningFail = nullptr;
                ended = std::exchange(stalled, false);
            }
            if (ended) {
                // The watchdog ended the process, maybe after its answer came: it is
                // reaped here, and the next job starts a fresh one.
                endProcess();
                qWarning("PDF engine: the stalled engine process was ended; taking jobs again");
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
        endProcess();
        documents.clear();
        documentCount = 0;
    }


    // The watchdog: a job that has run past the limit fails, and so does every job
    // waiting behind it. Qt PDF cannot be interrupted, so its process is ended; the
    // documents it held open again in the next one when they are asked for.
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
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
            qWarning("PDF engine: a job ran past the limit; ending the engine process");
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
            std::unique_lock lock(mutex);
            auto found = queuedRenders.find(jobId);
            if (found == queuedRenders.end()) {
                if (!running || !runningCancellable || runningSequence != jobId) {
                    return false;
                }
                // Running: it stops where it can, and answers no image if it stopped.
                runningStopAsked = true;
                std::shared_ptr<PdfBlockingReader::Pieces> pieces = runningPieces;
                lock.unlock();
                if (pieces) {
                    pieces->stop();
                }
                return true;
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

    // Starts the engine process unless one runs.
    void startProcess()
    {
        if (socket >= 0) {
            return;
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw StateError(QStringLiteral("The PDF engine could not start"));
        }
        // The process's end goes to its descriptor 3; above the first few here, so that
        // the copy onto 3 is a real one, without close-on-exec.
        const int far = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
        ::close(ends[1]);
        const QByteArray program = QFile::encodeName(engineProgram());
        const QByteArray parent = QByteArray::number(::getpid());
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("--socket"), const_cast<char*>("3"),
                        const_cast<char*>("--parent"), const_cast<char*>(parent.constData()),
                        watchdog.allowHold ? const_cast<char*>("--allow-hold") : nullptr, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, far, 3);
        pid_t started = 0;
        const int failed = far < 0 ? EBADF : ::posix_spawn(&started, program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (far >= 0) {
            ::close(far);
        }
        if (failed != 0) {
            ::close(ends[0]);
            qWarning("PDF engine: cannot start %s: %s", program.constData(), std::strerror(failed));
            throw StateError(QStringLiteral("The PDF engine could not start"));
        }
        {
            std::lock_guard lock(mutex);
            pid = started;
            socket = ends[0];
            ++generation;
        }
    }

    // Ends the engine process (if it still runs) and reaps it.
    void endProcess()
    {
        pid_t ending = 0;
        {
            std::lock_guard lock(mutex);
            ending = std::exchange(pid, 0);
            if (ending > 0) {
                ::kill(ending, SIGKILL);
            }
        }
        if (socket >= 0) {
            ::close(std::exchange(socket, -1));
        }
        if (ending > 0) {
            while (::waitpid(ending, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // One request to the engine process and its answer, serving the remote reads it asks
    // for meanwhile from `reader`. The process is ended on any answer that cannot be one.
    PdfEngineWire::Frame call(PdfEngineWire::Kind kind, const QByteArray& request, const PdfEngineSource& source,
                              int descriptor = -1)
    {
        using PdfEngineWire::Kind;
        startProcess();
        {
            // A job the watchdog gave up on asks nothing more: its process may be a fresh one
            // the watchdog never saw.
            std::lock_guard lock(mutex);
            if (runningAbandoned) {
                throw StateError(QStringLiteral("The PDF engine stopped responding"));
            }
        }
        if (descriptor >= 0 ? PdfEngineWire::sendWithDescriptor(socket, kind, request, descriptor)
                            : PdfEngineWire::send(socket, kind, request)) {
            while (std::optional<PdfEngineWire::Frame> frame = PdfEngineWire::receive(socket)) {
                if (frame->kind == Kind::read) {
                    if (!serveRead(frame->payload, source)) {
                        break;
                    }
                    continue;
                }
                if (frame->kind == Kind::done) {
                    return std::move(*frame);
                }
                if (frame->kind == Kind::failed) {
                    QDataStream in(frame->payload);
                    QString message;
                    bool engine = false;
                    bool passwordRefused = false;
                    in >> message >> engine >> passwordRefused;
                    if (in.status() != QDataStream::Ok) {
                        break;
                    }
                    if (engine) {
                        throw PdfEngineError(message, passwordRefused);
                    }
                    throw StateError(message);
                }
                break;
            }
        }
        // Ended by the watchdog, or gone by itself (a crash inside Qt PDF): the documents
        // it held open again in the next process.
        endProcess();
        throw StateError(QStringLiteral("The PDF engine stopped responding"));
    }

    // The engine process asks for a remote document's bytes: the whole asked range, or
    // none when the source fails. False when the process cannot be told.
    bool serveRead(const QByteArray& ask, const PdfEngineSource& source)
    {
        QDataStream in(ask);
        qint64 position = -1;
        qint64 length = 0;
        in >> position >> length;
        QByteArray bytes;
        if (in.status() == QDataStream::Ok && source.reader && position >= 0 && length > 0 && length <= maxEngineRead &&
            length <= source.size - position) {
            bytes.resize(length);
            waitingForData(true);
            const qint64 got = source.reader->read(bytes.data(), position, length);
            waitingForData(false);
            if (got != length) {
                bytes.clear();
            }
        }
        return PdfEngineWire::send(socket, PdfEngineWire::Kind::data, bytes);
    }

    enum class ScanDraw { drawn, byEngine, stopped };

    // The running render leaves for the engine, where it cannot be stopped; false when it
    // was cancelled before.
    bool goesToEngine()
    {
        std::lock_guard lock(mutex);
        runningCancellable = false;
        return !runningStopAsked;
    }

    // A page that is one JPEG picture over the whole page (PdfScanPage) is drawn from the
    // picture at the size asked into `target`, here rather than by the engine, which
    // decodes the whole picture whatever the size. byEngine, with nothing read past the
    // page's objects, for any other page and whenever in doubt: the engine draws it. A
    // remote picture is decoded as its bytes arrive; stopped when the render was cancelled
    // meanwhile (its read and its decode ended).
    ScanDraw drawScanPage(OpenDocument& open, int page, QSize scaledSize, QRect clip, const PdfEngineSharedPages::Page& target)
    {
        const bool remote = open.objects && open.source.reader;
        PdfXrefReader* objects = open.objects.get();
        if (!objects) {
            if (!open.localObjectsTried) {
                open.localObjectsTried = true;
                auto file = std::make_unique<QFile>(open.source.path);
                if (!open.source.path.isEmpty() && file->open(QIODevice::ReadOnly)) {
                    open.localObjects = std::make_shared<PdfXrefReader>(PdfByteSource(std::move(file)));
                }
            }
            objects = open.localObjects.get();
            // The walk the engine takes to the page, with the same refusals.
            if (!objects || objects->pageTreeIsDamagedThrough(page)) {
                return ScanDraw::byEngine;
            }
        }
        if (page < 0 || std::size_t(page) >= objects->pages().size()) {
            return ScanDraw::byEngine;
        }
        try {
            const std::optional<PdfScanPicture> picture = PdfScanPage::find(*objects, objects->pages()[std::size_t(page)]);
            PdfRenderTrace::mark("scan page objects read", page);
            if (!picture || !PdfScanPageDrawer::fits(*picture, scaledSize, clip)) {
                return ScanDraw::byEngine;
            }
            if (remote) {
                return drawArrivingScan(open, *picture, scaledSize, clip, target);
            }
            const QByteArray jpeg = objects->source().read(picture->data.position, picture->data.length);
            if (objects->readFailed() ||
                !PdfScanPageDrawer::draw(jpeg, *picture, scaledSize, clip, target.pixels, target.capacity)) {
                return ScanDraw::byEngine;
            }
        } catch (const std::bad_alloc&) {
            return ScanDraw::byEngine;
        }
        ++scanPagesDrawn;
        return ScanDraw::drawn;
    }

    // A remote picture's whole span in one read (the range cache fetches its missing
    // blocks at once), decoded as the blocks come in.
    ScanDraw drawArrivingScan(OpenDocument& open, const PdfScanPicture& picture, QSize scaledSize, QRect clip,
                              const PdfEngineSharedPages::Page& target)
    {
        std::shared_ptr<PdfBlockingReader::Pieces> pieces =
            open.source.reader->readInPieces(picture.data.position, picture.data.length);
        {
            std::lock_guard lock(mutex);
            runningPieces = pieces;
        }
        if (runningStopAsked) {
            pieces->stop();
        }
        PdfScanPageDrawer::Arrival arrival;
        arrival.length = picture.data.length;
        arrival.next = [this, &pieces](QByteArray& piece) {
            waitingForData(true);
            const bool more = pieces->next(piece);
            waitingForData(false);
            return more;
        };
        arrival.stopped = [this] { return runningStopAsked.load(); };
        const bool drawn = PdfScanPageDrawer::draw(arrival, picture, scaledSize, clip, target.pixels, target.capacity);
        pieces->stop();
        {
            std::lock_guard lock(mutex);
            runningPieces.reset();
        }
        PdfRenderTrace::mark("picture drawn as it arrived", drawn ? 1 : 0);
        if (runningStopAsked) {
            return ScanDraw::stopped;
        }
        if (!drawn) {
            return ScanDraw::byEngine;
        }
        ++scanPagesDrawn;
        return ScanDraw::drawn;
    }

    // A remote file whose first page is one picture (PdfScanPage) is answered from its own
    // objects: the page count an engine takes (the root's /Count) and that page's box. The
    // engine opens it at the first job that needs it, or after the first render: Qt PDF
    // reads the first page's whole picture as it opens a file, and the page would be drawn
    // only after that, where now it is drawn as the picture comes in. None for any other.
    std::optional<PdfEngineDocument> openFromObjects(const PdfEngineSource& source, const std::optional<QString>& password,
                                                     const std::shared_ptr<PdfXrefReader>& objects)
    {
        const std::optional<qint64> count = objects ? objects->trustedPageCount() : std::nullopt;
        if (password || !count || objects->pages().empty()) {
            return std::nullopt;
        }
        // The page's layout only: its picture, still coming in, is checked as it is drawn.
        std::optional<QSizeF> pageSize;
        try {
            pageSize = PdfScanPage::laidOutAsScan(*objects, objects->pages().front());
        } catch (const std::bad_alloc&) {
        }
        if (!pageSize || !commitRunning()) {
            return std::nullopt;
        }
        PdfEngineDocument result;
        result.id = ++nextDocument;
        result.pageCount = int(*count);
        result.loadedPageSizes = {*pageSize};
        documents.insert_or_assign(result.id, OpenDocument{source, password, engineNotOpen, objects, nullptr, false, false});
        ++documentCount;
        pagesTrimmed = false;
        std::lock_guard lock(mutex);
        engineOpensWaiting.insert(result.id);
        return result;
    }

    // Whether the document still waits for its engine open after a render; it then no
    // longer does.
    bool takeEngineOpenWaiting(quint64 id)
    {
        std::lock_guard lock(mutex);
        return engineOpensWaiting.erase(id) > 0;
    }

    // The document, open in the running engine process (again, after a process ended).
    OpenDocument& readyDocument(quint64 id)
    {
        OpenDocument& open = openOf(id);
        startProcess();
        if (open.generation != generation) {
            (void)call(PdfEngineWire::Kind::open, openRequest(id, open.source, open.password, false), open.source);
            open.generation = generation;
        }
        return open;
    }

    static QByteArray openRequest(quint64 id, const PdfEngineSource& source, const std::optional<QString>& password,
                                  bool loadAllPageRecords)
    {
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        out << id << (source.reader ? QString() : source.path) << source.size << password.has_value()
            << password.value_or(QString()) << loadAllPageRecords;
        return request;
    }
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

int QtPdfEngine::scanPagesDrawn() const
{
    return worker_->scanPagesDrawn.load();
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
        // good, and every later job waits behind it until the watchdog ends it.
        std::shared_ptr<detail::PdfXrefReader> objects;
        if (source.reader) {
            objects = PdfPageTreeCheck::check(source.reader, source.size, [worker](bool begins) { worker->waitingForData(begins); });
            if (loadAllPageRecords) {
                PdfPageTreeCheck::checkThrough(*objects, std::nullopt);
            } else if (std::optional<PdfEngineDocument> early = worker->openFromObjects(source, password, objects)) {
                PdfRenderTrace::mark("opened from the file's objects", early->pageCount);
                return std::move(*early);
            }
        } else {
            PdfPageTreeCheck::check(source.path);
        }
        const quint64 id = ++worker->nextDocument;
        PdfEngineWire::Frame answer = worker->call(
            PdfEngineWire::Kind::open, QtPdfEngineWorker::openRequest(id, source, password, loadAllPageRecords), source);
        QDataStream in(answer.payload);
        qint32 pageCount = 0;
        QList<QSizeF> sizes;
        in >> pageCount >> sizes;
        PdfEngineDocument result;
        result.id = id;
        result.pageCount = std::max(0, pageCount);
        result.loadedPageSizes.assign(sizes.cbegin(), sizes.cbegin() + std::min<qsizetype>(sizes.size(), result.pageCount));
        if (!worker->commitRunning()) {
            throw StateError(QStringLiteral("The PDF engine stopped responding"));
        }
        worker->documents.insert_or_assign(id, detail::OpenDocument{source, password, worker->generation, std::move(objects), nullptr, false, false});
        ++worker->documentCount;
        worker->pagesTrimmed = false;
        return result;
    };
    return worker_->submit<PdfEngineDocument>(PdfJobPriority::document, std::move(work)).second;
}

SharedFuture<std::vector<QSizeF>> QtPdfEngine::loadPageRecords(quint64 document, int first, int last,
                                                               std::chrono::milliseconds budget, PdfJobPriority priority)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<std::vector<QSizeF>()> work = [worker, document, first, last, budget]() {
        PdfRenderTrace::mark("page records job starts", first);
        const detail::OpenDocument& open = worker->readyDocument(document);
        if (open.objects) {
            PdfPageTreeCheck::checkThrough(*open.objects, last);
        }
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        out << document << qint32(first) << qint32(last) << qint64(budget.count());
        PdfEngineWire::Frame answer = worker->call(PdfEngineWire::Kind::pageRecords, request, open.source);
        QDataStream in(answer.payload);
        QList<QSizeF> sizes;
        in >> sizes;
        PdfRenderTrace::mark("page records job ends", last);
        const qsizetype asked = std::max<qsizetype>(0, qsizetype(last) - std::max(0, first) + 1);
        return std::vector<QSizeF>(sizes.cbegin(), sizes.cbegin() + std::min(sizes.size(), asked));
    };
    return worker_->submit<std::vector<QSizeF>>(priority, std::move(work)).second;
}

PdfEngine::RenderJob QtPdfEngine::render(quint64 document, int page, QSize scaledSize, QRect clip, PdfJobPriority priority)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<std::optional<QImage>()> work = [worker, document, page, scaledSize, clip]() -> std::optional<QImage> {
        PdfRenderTrace::mark("render job starts", page);
        detail::OpenDocument& open = worker->openOf(document);
        if (open.objects) {
            // The engine walks the page tree up to the page: that far it must be sound.
            PdfPageTreeCheck::checkThrough(*open.objects, page);
            PdfRenderTrace::mark("page tree walked", page);
            open.objects->prefetchPage(page);
            PdfRenderTrace::mark("page objects told", page);
        }
        const qsizetype bytes = qsizetype(std::max(0, clip.width())) * 4 * std::max(0, clip.height());
        std::optional<detail::PdfEngineSharedPages::Page> target = worker->sharedPages->take(std::max<qsizetype>(bytes, 4));
        if (!target) {
            throw StateError(QStringLiteral("Not enough memory for the PDF page"));
        }
        // The page goes back to the pool unless an image holds it.
        std::optional<detail::PdfEngineSharedPages::Page> unused = target;
        struct GiveBack {
            std::shared_ptr<detail::PdfEngineSharedPages> pages;
            std::optional<detail::PdfEngineSharedPages::Page>& page;
            ~GiveBack()
            {
                if (page) {
                    pages->give(*page);
                }
            }
        } giveBack{worker->sharedPages, unused};
        const auto held = [worker, &unused](int width, int height) {
            auto* pixels = new detail::PdfEnginePixels{*unused, worker->sharedPages};
            unused.reset();
            return QImage(pixels->page.pixels, width, height, qsizetype(width) * 4, QImage::Format_ARGB32_Premultiplied,
                          &detail::PdfEnginePixels::release, pixels);
        };
        const QtPdfEngineWorker::ScanDraw scan = worker->drawScanPage(open, page, scaledSize, clip, *target);
        // Once the first page is drawn (or handed to the engine) the later pages' objects are
        // asked for: a jump then finds them read.
        if (open.objects && !open.pagesAheadTold && scan != QtPdfEngineWorker::ScanDraw::stopped && open.source.reader &&
            !open.source.reader->prefetchesInTurn()) {
            open.pagesAheadTold = true;
            open.objects->prefetchPagesAhead();
        }
        if (scan == QtPdfEngineWorker::ScanDraw::drawn) {
            PdfRenderTrace::mark("render job ends, from the picture", page);
            return held(clip.width(), clip.height());
        }
        if (scan == QtPdfEngineWorker::ScanDraw::stopped || !worker->goesToEngine()) {
            return std::nullopt;
        }
        PdfRenderTrace::mark("render goes to the engine", page);
        worker->readyDocument(document);
        const bool send = target->sentTo != worker->generation || worker->socket < 0;
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        out << document << qint32(page) << scaledSize << clip << target->id << qint64(target->capacity)
            << worker->sharedPages->takeForgotten();
        PdfEngineWire::Frame answer =
            worker->call(PdfEngineWire::Kind::render, request, open.source, send ? target->descriptor : -1);
        unused->sentTo = worker->generation;
        quint32 fields[4] = {};
        if (answer.payload.size() == PdfEngineWire::renderAnswerSize) {
            std::memcpy(fields, answer.payload.constData(), sizeof fields);
        }
        const auto [drawn, width, height, stride] = fields;
        if (drawn == 0) {
            return std::nullopt;
        }
        // The shape is checked: the engine process reads hostile files.
        if (qint64(width) != clip.width() || qint64(height) != clip.height() || stride != width * 4u ||
            qint64(stride) * height > target->capacity) {
            throw StateError(QStringLiteral("The PDF engine stopped responding"));
        }
        return held(int(width), int(height));
    };
    auto [id, future] = worker_->submit<std::optional<QImage>>(priority, std::move(work), true);
    // A document the engine has not opened yet is opened once its first render has ended,
    // behind the pages asked for, so that a later page finds it open.
    std::weak_ptr<QtPdfEngineWorker> weak = worker_;
    future.then([weak, document] {
        std::shared_ptr<QtPdfEngineWorker> alive = weak.lock();
        if (!alive || !alive->takeEngineOpenWaiting(document)) {
            return;
        }
        QtPdfEngineWorker* worker = alive.get();
        std::function<void()> open = [worker, document] {
            if (worker->documents.contains(document)) {
                try {
                    worker->readyDocument(document);
                } catch (const TarvoError&) {
                    // The job that needs the engine meets the refusal again and reports it.
                }
            }
        };
        alive->submit<void>(PdfJobPriority::precache, std::move(open));
    });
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
        if (const detail::OpenDocument& known = worker->openOf(document); !known.source.reader) {
            // Qt's bookmark model loads every target page: seconds for a long outline.
            if (std::optional<QList<PdfOutlineNode>> read = PdfOutlineReader::readFile(known.source.path, detail::maxOutlineNodes)) {
                return std::move(*read);
            }
        }
        const detail::OpenDocument& open = worker->readyDocument(document);
        if (open.objects && open.objects->mayHaveOutline()) {
            // The bookmark model looks up each target's page in the whole tree.
            PdfPageTreeCheck::checkThrough(*open.objects, std::nullopt);
        }
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        out << document << qint32(detail::maxOutlineNodes);
        PdfEngineWire::Frame answer = worker->call(PdfEngineWire::Kind::outline, request, open.source);
        // A flat list in visiting order, each entry after its parent: put together from
        // the last entry back, each node's children are complete when it is moved.
        QDataStream in(answer.payload);
        qint32 count = 0;
        in >> count;
        if (count < 0 || count > detail::maxOutlineNodes) {
            throw StateError(QStringLiteral("The PDF engine stopped responding"));
        }
        std::vector<PdfOutlineNode> nodes(static_cast<size_t>(count));
        std::vector<qint32> parents(static_cast<size_t>(count));
        for (qint32 i = 0; i < count; ++i) {
            qint32 destination = -1;
            in >> parents[size_t(i)] >> nodes[size_t(i)].title >> destination;
            if (in.status() != QDataStream::Ok || parents[size_t(i)] < -1 || parents[size_t(i)] >= i) {
                throw StateError(QStringLiteral("The PDF engine stopped responding"));
            }
            if (destination > 0) {
                nodes[size_t(i)].destination = destination;
            }
        }
        std::vector<std::vector<qint32>> children(static_cast<size_t>(count));
        QList<PdfOutlineNode> roots;
        std::vector<qint32> rootOrder;
        for (qint32 i = 0; i < count; ++i) {
            (parents[size_t(i)] < 0 ? rootOrder : children[size_t(parents[size_t(i)])]).push_back(i);
        }
        for (qint32 i = count - 1; i >= 0; --i) {
            for (const qint32 child : children[size_t(i)]) {
                nodes[size_t(i)].children.append(std::move(nodes[size_t(child)]));
            }
        }
        roots.reserve(qsizetype(rootOrder.size()));
        for (const qint32 root : rootOrder) {
            roots.append(std::move(nodes[size_t(root)]));
        }
        return roots;
    };
    return worker_->submit<QList<PdfOutlineNode>>(priority, std::move(work)).second;
}

SharedFuture<void> QtPdfEngine::holdForTesting()
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<void()> work = [worker]() { (void)worker->call(PdfEngineWire::Kind::hold, QByteArray(), PdfEngineSource{}); };
    return worker_->submit<void>(PdfJobPriority::document, std::move(work)).second;
}

SharedFuture<void> QtPdfEngine::dispose(quint64 document)
{
    QtPdfEngineWorker* worker = worker_.get();
    std::function<void()> work = [worker, document]() {
        auto found = worker->documents.find(document);
        if (found == worker->documents.end()) {
            return;
        }
        const detail::OpenDocument open = found->second;
        worker->documents.erase(found);
        --worker->documentCount;
        (void)worker->takeEngineOpenWaiting(document);
        if (open.generation == worker->generation && worker->socket >= 0) {
            QByteArray request;
            QDataStream out(&request, QIODevice::WriteOnly);
            out << document;
            try {
                (void)worker->call(PdfEngineWire::Kind::dispose, request, open.source);
            } catch (const TarvoError&) {
                // Gone with its process, which the next job replaces.
            }
        }
    };
    return worker_->submit<void>(PdfJobPriority::document, std::move(work), false, true).second;
}
