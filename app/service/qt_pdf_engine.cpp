#include "app/service/qt_pdf_engine.h"

#include "app/service/pdf_blocking_reader.h"
#include "app/service/pdf_outline_reader.h"
#include "app/service/pdf_page_tree_check.h"
#include "app/service/pdf_range_device.h"
#include "platform/event_loop_context.h"

#include <QCoreApplication>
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
#include <tuple>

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
        std::function<void()> dropped;
    };
    using JobKey = std::pair<int, quint64>;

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

    void start()
    {
        thread.reset(QThread::create([this] { loop(); }));
        thread->setObjectName(QStringLiteral("pdf engine"));
        thread->start();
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
        if (thread) {
            thread->wait();
        }
    }

    void loop()
    {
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
            }
            job.run();
        }
        // Whoever waits on a job the worker will never take hears so.
        std::map<JobKey, Job> left;
        {
            std::lock_guard lock(mutex);
            left = std::move(queue);
            queue.clear();
            queuedRenders.clear();
        }
        for (auto& [key, job] : left) {
            job.dropped();
        }
        documents.clear();
        documentCount = 0;
    }

    quint64 enqueue(PdfJobPriority priority, std::function<void()> run, std::function<void()> cancelled,
                    std::function<void()> dropped, bool cancellable)
    {
        std::lock_guard lock(mutex);
        const quint64 sequence = ++nextSequence;
        const JobKey key{static_cast<int>(priority), sequence};
        queue.emplace(key, Job{key.first, sequence, std::move(run), std::move(cancelled), std::move(dropped)});
        if (cancellable) {
            queuedRenders.emplace(sequence, key);
        }
        wake.notify_one();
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
    template <typename T>
    std::pair<quint64, SharedFuture<T>> submit(PdfJobPriority priority, std::function<T()> work, bool cancellable = false)
    {
        Completer<T> completer;
        QPointer<QObject> context = currentThreadContext();
        auto deliver = [context, completer](std::function<void(Completer<T>&)> settle) {
            if (!context) {
                return;
            }
            QMetaObject::invokeMethod(
                context.data(), [completer, settle]() mutable { settle(completer); }, Qt::QueuedConnection);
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
        auto dropped = [deliver]() {
            deliver([](Completer<T>& done) { done.completeError(StateError(QStringLiteral("PDF engine stopped"))); });
        };
        const bool canCancel = cancelled != nullptr;
        const quint64 id = enqueue(priority, std::move(run), std::move(cancelled), std::move(dropped), canCancel);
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

QtPdfEngine::QtPdfEngine() : worker_(std::make_shared<QtPdfEngineWorker>())
{
    worker_->start();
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
        if (!source.reader) {
            // Before the engine sees the file: a page tree that lists itself keeps it busy
            // for good, and every later job of every document waits behind it.
            PdfPageTreeCheck::check(source.path);
        }
        detail::OpenDocument opened;
        opened.document = std::make_unique<QPdfDocument>();
        if (password) {
            opened.document->setPassword(*password);
        }
        if (source.reader) {
            opened.device = std::make_unique<PdfRangeDevice>(source.size, source.reader);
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
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(bits + y * stride);
        for (quint32* pixel = row; pixel != row + width; ++pixel) {
            const quint32 p = *pixel;
            const quint32 a = p >> 24;
            if (a == 255) {
                continue;
            }
            if (a == 0) {
                *pixel = 0xFFFFFFFFu;
                continue;
            }
            const quint32 under = 255 - a;
            quint32 out = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                quint32 c = (p >> shift) & 0xFF;
                if (!premultiplied) {
                    c = (c * a + 127) / 255; // a constant divisor: a multiply and a shift
                }
                out |= std::min<quint32>(c + under, 255) << shift;
            }
            *pixel = out;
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
    return worker_->submit<void>(PdfJobPriority::document, std::move(work)).second;
}
