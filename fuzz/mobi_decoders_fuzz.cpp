// The MOBI text decoders alone. Byte 0 picks one: PalmDOC over the rest, the trailing
// entry remover with flags from bytes 1 to 4, or HUFF/CDIC with the rest cut into the
// HUFF record, its CDIC records and the text at each 0x1E byte.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_compression.h"
#include "reader_core/src/mobi/mobi_huff_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    try {
        switch (data[0] % 3) {
        case 0:
            decompressPalmDoc(QByteArrayView(data + 1, qsizetype(size - 1)));
            break;
        case 1: {
            const quint32 flags = quint32(data[1]) | quint32(data[2]) << 8 | quint32(data[3]) << 16 | quint32(data[4]) << 24;
            removeMobiTrailingData(QByteArrayView(data + 5, qsizetype(size - 5)), flags);
            break;
        }
        default: {
            QList<QByteArray> records = fuzz::parts(data + 1, size - 1);
            const QByteArray text = records.takeLast();
            MobiHuffDecoder decoder(records);
            decoder.decode(text);
            break;
        }
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
