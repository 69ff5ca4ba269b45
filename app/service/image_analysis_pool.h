#pragma once

#include <QByteArray>
#include <QImage>
#include <QThreadPool>

// The threads of page measuring and edge colour batches: few, so that a reader asking
// for many pages queues them, and apart from the resampling and decoding pools.
class ImageAnalysisPool {
public:
    static constexpr int kThreads = 2;
    // Encoded pictures whose header names more pixels than this are not decoded.
    static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

    static QThreadPool& instance();
    // Decodes encoded bytes on the calling thread with the toolkit's readers, refusing
    // a size past the bound before any pixels are allocated; a null image otherwise.
    static QImage decodeBounded(const QByteArray& bytes);
};
