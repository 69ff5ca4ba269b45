// Any bytes as a RAR archive held in memory: read its headers, then decode every entry; then
// again through the remote reader's byte source, listed from the archive's quick-open record
// where it has one (the copies are checked against the real headers as entries are read).
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/rar_entry_decoder.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_quick_open_reader.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

// Key derivations cost many hash rounds and add no coverage past the first: only cheap
// RAR 5 ones get a password, everything else is read without one.
QString passwordFor(const RarFileHeader& file)
{
    return file.encrypted && file.unpackVersion >= 50 && file.kdfLog2Count <= 6 ? QStringLiteral("secret") : QString();
}

void decodeAll(const RarHeaderParser::Reader& reader, const RarTableOfContents& toc)
{
    RarEntryDecoder decoder(reader, toc);
    for (qsizetype i = 0; i < toc.files.size() && i < 16; ++i) {
        try {
            qint64 produced = 0;
            decoder.read(i, passwordFor(toc.files[i]), [&produced](const char*, qsizetype count) {
                // Declared sizes are the archive's to lie about: stop a bomb early.
                produced += count;
                if (produced > (qint64(64) << 20)) {
                    throw RarArchiveException(RarError::resourceLimit, QStringLiteral("Too much output"));
                }
            });
        } catch (const TarvoError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray archive = fuzz::bytes(data, size);
    const auto reader = [&archive](qint64 offset, qint64 count) {
        if (offset < 0 || count < 0 || offset > archive.size() || count > archive.size() - offset) {
            throw RarArchiveException(RarError::readFailed, QStringLiteral("Short read"));
        }
        return archive.mid(offset, count);
    };
    try {
        RarHeaderParser parser(reader, archive.size());
        decodeAll(reader, parser.read());
    } catch (const TarvoError&) {
    }
    if (!archive.startsWith(QByteArray("Rar!\x1a\x07\x01\x00", 8))) {
        return 0;
    }
    try {
        detail::RarCachedSource source(std::nullopt, archive.size(), reader, {});
        source.seedHeaders(readRarQuickOpenHeaders(source));
        const auto cached = [&source](qint64 offset, qint64 count) { return source.read(offset, count); };
        RarHeaderParser parser(cached, source.length());
        decodeAll(cached, parser.readAtStart(5));
    } catch (const TarvoError&) {
    }
    return 0;
}
