/*
 * Frees large trees away from the application's thread, one after another on a pool with a single
 * thread. The pool is made at the first release and shared under a mutex; a routine run as the
 * application ends drains it and sets a flag that stops a new one from being made. When no pool
 * may be used, the reference is simply dropped where the caller stands.
 */
#include "reader_core/src/document/reader_document_release.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<quint64> releasedAside{0};

// One thread, so trees go in the order they were let go of. Made on first use and
// drained when the application ends: after that a release frees in place.
struct DocumentReleaser {
    QMutex mutex;
    QThreadPool* pool = nullptr;
    bool ended = false;
};

DocumentReleaser& documentReleaser()
{
    static DocumentReleaser releaser;
    return releaser;
}

void endDocumentReleases()
{
    DocumentReleaser& releaser = documentReleaser();
    QThreadPool* pool = nullptr;
    {
        // The flag and the pool change under one lock, but the wait comes after it, so other
        // threads are not held at the mutex while trees are freed.
        const QMutexLocker lock(&releaser.mutex);
        releaser.ended = true;
        pool = std::exchange(releaser.pool, nullptr);
    }
    if (pool) {
        pool->waitForDone();
        delete pool;
    }
}

QThreadPool* documentReleasePool()
{
    DocumentReleaser& releaser = documentReleaser();
    const QMutexLocker lock(&releaser.mutex);
    if (releaser.ended) {
        return nullptr;
    }
    if (!releaser.pool) {
        releaser.pool = new QThreadPool();
        releaser.pool->setMaxThreadCount(1);
        releaser.pool->setObjectName(QStringLiteral("document-release"));
        qAddPostRoutine(endDocumentReleases);
    }
    return releaser.pool;
}

} // namespace

void releaseAside(std::shared_ptr<const void> held)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!held || !app || QThread::currentThread() != app->thread()) {
        // Returning destroys the parameter, which is the release in place.
        return;
    }
    QThreadPool* pool = documentReleasePool();
    if (!pool) {
        return;
    }
    releasedAside.fetch_add(1);
    // The lambda is mutable so that reset() can drop the reference inside the task, on the pool's
    // thread.
    pool->start([held = std::move(held)]() mutable { held.reset(); });
}

void releaseDocumentAside(ReaderDocumentPtr document)
{
    // The count is 1 only if the caller moved its pointer in. A caller that keeps a copy makes it
    // 2, and then just this reference is dropped.
    if (document && document.use_count() == 1) {
        releaseAside(std::move(document));
    }
}

void waitForDocumentReleases()
{
    DocumentReleaser& releaser = documentReleaser();
    QThreadPool* pool = nullptr;
    {
        const QMutexLocker lock(&releaser.mutex);
        pool = releaser.pool;
    }
    if (pool) {
        pool->waitForDone();
    }
}

quint64 documentsReleasedAside()
{
    return releasedAside.load();
}

void mergeFreedBlocks()
{
#ifdef __GLIBC__
    // volatile keeps the compiler from removing an allocation whose block is never used.
    void* volatile block = std::malloc(4096);
    std::free(block);
#endif
}
