#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <vector>

namespace detail {
// One dictionary phrase: compressed until first use, then its decoded form.
struct HuffPhrase {
    QByteArrayView bytes;
    QByteArray decodedBytes;
    bool decoded = false;
    bool decoding = false;
};
}

// The HUFF/CDIC dictionary decoder of one book, built from the HUFF record and its CDIC
// records. Decoded phrases stay in the dictionary, so each is decompressed once per book.
class MobiHuffDecoder {
public:
    explicit MobiHuffDecoder(QList<QByteArray> records);

    QByteArray decode(QByteArrayView bytes);
    qsizetype phraseCount() const { return static_cast<qsizetype>(phrases_.size()); }

private:
    struct Code {
        bool terminal = false;
        int length = 0;
        quint32 maximum = 0;
    };
    void decodeInto(QByteArrayView bytes, int depth, QByteArray& out);
    QByteArrayView plainPhrase(qint64 index, int depth);

    QList<QByteArray> records_;
    std::array<Code, 256> codeTable_{};
    std::array<std::pair<quint32, quint32>, 33> codeRanges_{};
    std::vector<detail::HuffPhrase> phrases_;
};
