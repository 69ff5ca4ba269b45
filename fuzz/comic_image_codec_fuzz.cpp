// Any bytes as a comic page: the codec every reader decodes through (Qt's readers, the
// WebP animation composer, AVIF, HEIF), at its own size or a display width, with every
// frame of an animation read for up to three plays. Byte 0 picks the path and the width.
#include "app/service/heif_image_decoder.h"
#include "app/service/reader_image_codec.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fuzz::ensureGuiApplication();
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);
    const std::optional<int> width = data[0] & 0x80 ? std::optional<int>(1 + (data[0] & 0x3f) * 16) : std::nullopt;
    try {
        switch (data[0] % 3) {
        case 0: {
            std::unique_ptr<ReaderImageCodec> codec = ReaderImageCodec::fromBytes(bytes, width);
            // Beyond what a budget allows, the codec refuses; a few plays are enough.
            for (int frame = 0; frame < 3 * codec->frameCount() + 1 && frame < 64; ++frame) {
                codec->nextFrame();
            }
            break;
        }
        case 1:
            ReaderImageCodec::avif(bytes)->nextFrame();
            break;
        default:
            HeifImageDecoder::decode(bytes, width.value_or(0));
            break;
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
