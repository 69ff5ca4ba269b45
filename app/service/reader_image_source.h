#pragma once

#include "app/service/reader_image_codec.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// Where a page view's picture comes from: a file or bytes, read by the platform decoders
// or by the AVIF decoder. A source is an immutable value; equal sources show the same
// picture, so a view keeps its image when it is rebuilt with an equal source.
class ReaderImageSource {
public:
    virtual ~ReaderImageSource() = default;

    // Identity of the picture this source shows, at the size it decodes it.
    virtual QString key() const = 0;
    virtual QString debugLabel() const = 0;
    // The codec, built on a background worker through `decode`. FormatError when the
    // picture cannot be read.
    virtual QCoro::Task<SharedReaderImageCodec> load(ReaderDecodeStep decode) const = 0;
    QCoro::Task<SharedReaderImageCodec> load() const;

    bool operator==(const ReaderImageSource& other) const { return key() == other.key(); }

    // The step that builds the codec as the factory does, at the picture's own size.
    static ReaderDecodeStep plainDecodeStep();

    static std::shared_ptr<ReaderImageSource> file(QString path);
    static std::shared_ptr<ReaderImageSource> memory(QByteArray bytes);
    static std::shared_ptr<ReaderImageSource> avifFile(QString path);
    static std::shared_ptr<ReaderImageSource> avifMemory(QByteArray bytes);

    // The bytes of a file, read on a worker; FormatError when it cannot be read or is
    // larger than any picture the readers take.
    static QCoro::Task<QByteArray> readFile(QString path);
    // `decode` over the bytes with `factory`, on a worker of the image pool.
    static QCoro::Task<SharedReaderImageCodec> decodeOnWorker(QByteArray bytes, ReaderDecodeStep decode,
                                                              ReaderCodecFactory factory);

    // The largest encoded picture read from a file.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
};
