#pragma once

#include "reader_core/src/mobi/mobi_header.h"
#include "reader_core/src/mobi/mobi_huff_decoder.h"
#include "reader_core/src/mobi/mobi_index.h"
#include "reader_core/src/mobi/palm_database.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// An opened MOBI, AZW or AZW3 file: the effective header (the KF8 part of a combo book),
// records relative to it, the decompressed text as one stream and the resources.
class MobiContainer {
public:
    static std::unique_ptr<MobiContainer> open(const QString& path);
    ~MobiContainer();

    const PalmDatabase& database() const { return database_; }
    const MobiHeader& header() const { return *header_; }
    int recordBase() const { return recordBase_; }
    qint64 resourceStart() const { return resourceStart_; }
    int textRecordCount() const { return static_cast<int>(header_->textRecordCount()); }

    QByteArray record(int index) const;
    QByteArray textRecord(int number);
    QByteArray raw(qint64 start, qint64 end);
    QByteArray resource(qint64 number) const;
    MobiIndex index(int record) const { return MobiIndex::read(*this, record); }
    // Numbers of the cached text records, oldest first.
    QList<int> cachedTextRecords() const;
    void close();

private:
    explicit MobiContainer(PalmDatabase database) : database_(std::move(database)) {}
    void requireOpen() const;

    PalmDatabase database_;
    std::optional<MobiHeader> header_;
    int recordBase_ = 0;
    qint64 resourceStart_ = 0xFFFFFFFF;
    std::unique_ptr<MobiHuffDecoder> huffDecoder_;
    std::vector<std::pair<int, QByteArray>> recordCache_;
    QList<qint64> textOffsets_{0};
    bool closed_ = false;
};

// Lower-case base 32 (0-9, a-v) without leading zeros, as kindle:embed links write numbers.
QString mobiBase32(quint64 value);
