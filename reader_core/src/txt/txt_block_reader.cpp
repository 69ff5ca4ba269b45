/*
 * Decodes one byte range of a TXT file into lines, on the calling thread or in a worker job.
 * readTxtBlockLines packs its arguments into a QVariantMap, the job unpacks them and runs
 * readTxtBlockLinesNow, and the lines travel back as a shared pointer inside a QVariant.
 */
#include "reader_core/src/txt/txt_block_reader.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <algorithm>
#include <memory>

namespace {

using TxtLineBatch = std::shared_ptr<std::vector<TxtLine>>;

} // namespace

// QVariant can hold only registered metatypes, which fromValue and value below depend on. Copying
// the QVariant copies the pointer, not the lines.
Q_DECLARE_METATYPE(TxtLineBatch)

std::vector<TxtLine> readTxtBlockLinesNow(const QString& path, TxtEncoding encoding, qint64 startByte, qint64 endByte)
{
    const RandomAccessFile file = RandomAccessFile::open(path);
    TxtDecoder decoder(encoding, startByte);
    TxtLineSplitter splitter(startByte);
    std::vector<TxtLine> lines;
    auto collect = [&lines](TxtLine&& line) {
        lines.push_back(std::move(line));
        return true;
    };
    qint64 position = startByte;
    while (position < endByte) {
        const QByteArray chunk = file.read(position, std::min<qint64>(endByte - position, 65536));
        // Without this throw, a file that ends before endByte would keep the loop running forever,
        // since position would no longer move.
        if (chunk.isEmpty()) {
            throw FormatError(QStringLiteral("Truncated TXT source"));
        }
        // Advances by what was really read, so a short read is simply followed by another.
        position += chunk.size();
        decodeLines(decoder, splitter, chunk, false, collect);
    }
    decodeLines(decoder, splitter, QByteArrayView(), true, collect);
    return lines;
}

QCoro::Task<std::vector<TxtLine>> readTxtBlockLines(QString path, TxtEncoding encoding, qint64 startByte, qint64 endByte)
{
    const QVariantMap request{{QStringLiteral("path"), path},
                              {QStringLiteral("encoding"), txtEncodingIndex(encoding)},
                              {QStringLiteral("start"), startByte},
                              {QStringLiteral("end"), endByte}};
    const QVariant answer = co_await runWorkerJob(
            [](WorkerPort& port, WorkerMessage first) {
                const QVariantMap args = first.toMap();
                auto lines = std::make_shared<std::vector<TxtLine>>(readTxtBlockLinesNow(
                    args.value(QStringLiteral("path")).toString(),
                    txtEncodingFromIndex(args.value(QStringLiteral("encoding")).toInt()),
                    args.value(QStringLiteral("start")).toLongLong(), args.value(QStringLiteral("end")).toLongLong()));
                port.send(QVariant::fromValue(TxtLineBatch(std::move(lines))));
            },
        QStringLiteral("txt-block"), request);
    co_return std::move(*answer.value<TxtLineBatch>());
}
