#pragma once

#include "app/service/archive/rar_table_of_contents.h"

#include "app/service/archive/rar_crypto.h"

#include <QHash>

#include <functional>
#include <memory>

// Unpacks one entry of a listed RAR archive: decrypts its packed bytes itself, hands compressed
// data to libarchive as a minimal unencrypted archive, and checks the checksum.
class RarEntryDecoder {
public:
    using Reader = std::function<QByteArray(qint64 offset, qint64 count)>;
    // Receives the decoded bytes in order; may throw to stop decoding.
    using Sink = std::function<void(const char* data, qsizetype size)>;

    RarEntryDecoder(Reader reader, const RarTableOfContents& toc);
    ~RarEntryDecoder();

    // Password "" means none. Fails with RarArchiveException: passwordRequired, passwordOrCorrupt,
    // unsupported (RAR 1.5 to 2.x compression or the RAR 2.0 cipher), invalidArchive.
    QByteArray read(qsizetype index, const QString& password);
    // The same, streamed: the checksum is checked after the last chunk, so a sink that keeps
    // the bytes must drop them when this throws.
    // keepThrough is for reading entries in order: the solid run is handed to the decompressor
    // up to that entry and its state kept, so the next entry continues where this one ended
    // instead of decoding the run again from its start.
    void read(qsizetype index, const QString& password, const Sink& sink, qsizetype keepThrough = -1);

private:
    QByteArray packedBytes(const RarFileHeader& file, const QString& password);
    struct Run;
    void openRun(qsizetype first, qsizetype last, const QString& password);
    void decodeThrough(qsizetype index, const Sink& sink);

    // Archivers reuse one salt for a whole archive; each derivation costs many hash rounds.
    const RarCrypto::Rar5Key& rar5Key(const RarFileHeader& file, const QString& password);
    const RarCrypto::Rar4Key& rar4Key(const RarFileHeader& file, const QString& password);

    Reader reader_;
    const RarTableOfContents& toc_;
    QHash<QByteArray, RarCrypto::Rar5Key> rar5Keys_;
    QHash<QByteArray, RarCrypto::Rar4Key> rar4Keys_;
    std::unique_ptr<Run> run_;
};
