/*
 * Reduces a file to a hex MD5 string built from its length and either its whole content or three
 * sampled blocks. The length goes in first, so files whose sampled blocks match still hash
 * differently when their sizes differ. Open and read failures leave as exceptions, never as a
 * partial hash.
 */
#include "app/page_controller/import_fingerprint.h"

#include "app/service/archive/pool_task.h"
#include "platform/file_system_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

namespace {

// Three times kBlock, so the sampled blocks never overlap. At 24,577 bytes they start at 0, 8192
// and 16385, which leaves only byte 16384 unread.
constexpr qint64 kWholeLimit = 24576;
constexpr qint64 kBlock = 8192;
constexpr qint64 kBuffer = 1048576;

QByteArray readBlock(QFile& file, qint64 offset, qint64 length)
{
    if (!file.seek(offset)) {
        throw FileSystemError(QStringLiteral("Cannot read the file"), file.fileName(), file.errorString());
    }
    QByteArray block = file.read(length);
    // A short read counts as a failure, for instance when the file shrank after its size was
    // taken.
    if (block.size() != length) {
        throw FileSystemError(QStringLiteral("Cannot read the file"), file.fileName(), file.errorString());
    }
    return block;
}

} // namespace

QString computeFileFingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open the file"), path, file.errorString());
    }
    const qint64 length = file.size();
    QCryptographicHash digest(QCryptographicHash::Md5);
    char lengthBytes[8];
    qToLittleEndian<qint64>(length, lengthBytes);
    digest.addData(QByteArrayView(lengthBytes, 8));
    if (length > kWholeLimit) {
        digest.addData(readBlock(file, 0, kBlock));
        digest.addData(readBlock(file, (length - kBlock) / 2, kBlock));
        digest.addData(readBlock(file, length - kBlock, kBlock));
    } else {
        for (;;) {
            const QByteArray chunk = file.read(kBuffer);
            // An empty chunk means either the end or a failed read; only error() tells the two
            // apart.
            if (chunk.isEmpty()) {
                if (file.error() != QFileDevice::NoError) {
                    throw FileSystemError(QStringLiteral("Cannot read the file"), path, file.errorString());
                }
                break;
            }
            digest.addData(chunk);
        }
    }
    return QString::fromLatin1(digest.result().toHex());
}

QCoro::Task<QString> computeFileFingerprintOnWorker(QString path)
{
    co_return co_await runOnPool(&computeFileFingerprint, path);
}
