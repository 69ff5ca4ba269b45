/*
 * Doubles an RGBA page by running the model on one tile after another and writing each result to
 * its place in the output. Every tile is sent with a margin around it, taken from the neighbouring
 * pixels or, beyond the page, from the nearest edge pixel, so that tiles join without seams. The
 * session is either the caller's, which stays open, or one made here for this call.
 */
#include "app/service/image_enhancement/waifu2x_model.h"

#include "platform/tarvo_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Holds just the session made by this call. Errors from close() are swallowed because one leaving
// a destructor would end the program.
struct Waifu2xOwnedSessionCloser {
    std::unique_ptr<EnhancementSession> session;
    ~Waifu2xOwnedSessionCloser()
    {
        if (session) {
            try {
                session->close();
            } catch (...) {
            }
        }
    }
};

} // namespace

std::optional<QByteArray> Waifu2xModel::upscale(const QString& modelPath, const QByteArray& pixels, int width,
                                                int height, const EnhancementCancelTest& isCancelled,
                                                EnhancementSession* session, EnhancementSessionFactory& factory)
{
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 != pixels.size()) {
        throw ArgumentError(QStringLiteral("Invalid Waifu2X RGBA dimensions"));
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    Waifu2xOwnedSessionCloser owned;
    if (!session) {
        owned.session = factory.create(modelPath, EnhancementProvider::cpu, enhancementIntraOpThreads(), 1);
        session = owned.session.get();
    }
    // Sixteen bytes per source pixel: 2 x 2 output pixels of 4 bytes. The tiles together fill the
    // whole array, so it need not be cleared first.
    QByteArray result(qsizetype(width) * height * 16, Qt::Uninitialized);
    const auto* src = reinterpret_cast<const uchar*>(pixels.constData());
    auto* dst = reinterpret_cast<uchar*>(result.data());
    const qsizetype srcStride = qsizetype(width) * 4;
    const qsizetype dstStride = qsizetype(width) * 8;
    EnhancementTensor input;
    input.type = EnhancementTensor::Type::uint8;
    for (int y0 = 0; y0 < height; y0 += tile) {
        const int th = std::min(tile, height - y0);
        // A width of 100 gives tiles of 64 and 36 pixels, sent to the model 78 and 50 wide.
        for (int x0 = 0; x0 < width; x0 += tile) {
            if (isCancelled()) {
                return std::nullopt;
            }
            const int tw = std::min(tile, width - x0);
            const int inW = tw + 2 * margin;
            const int inH = th + 2 * margin;
            input.shape = {1, inH, inW, 4};
            input.bytes.resize(size_t(inW) * inH * 4);
            // Columns inside the image are one block; outside it the row's edge pixel repeats.
            const int firstInside = std::max(0, margin - x0);
            // With width 100 and x0 = 64, inW is 50 and this is min(50, 43) = 43, so columns 43 to
            // 49 repeat the last pixel. At x0 = 0 it is the first 7 columns that repeat.
            const int lastInside = std::min(inW, width - x0 + margin); // one past
            for (int r = 0; r < inH; ++r) {
                const int sy = std::clamp(y0 + r - margin, 0, height - 1);
                const uchar* row = src + sy * srcStride;
                uint8_t* target = input.bytes.data() + size_t(r) * inW * 4;
                for (int c = 0; c < firstInside; ++c) {
                    std::memcpy(target + c * 4, row, 4);
                }
                // Input column c shows page column x0 + c - margin, which is why the margin is
                // taken off again here.
                std::memcpy(target + firstInside * 4, row + qsizetype(x0 + firstInside - margin) * 4,
                            size_t(lastInside - firstInside) * 4);
                for (int c = lastInside; c < inW; ++c) {
                    std::memcpy(target + c * 4, row + (width - 1) * 4, 4);
                }
            }
            const EnhancementTensor out = session->run(QStringLiteral("rgba"), input, QStringLiteral("output"));
            // The model's output covers the tile without its margin: a tile 36 wide and 64 high
            // must give 36,864 values.
            const size_t expected = size_t(th) * tw * 16;
            if (out.size() != expected) {
                throw FormatError(QStringLiteral("Unexpected Waifu2X RGBA output"));
            }
            for (int k = 0; k < 2 * th; ++k) {
                uchar* target = dst + (2 * y0 + k) * dstStride + qsizetype(2 * x0) * 4;
                // An output row is 2 * tw pixels of 4 values, so row k starts at k * tw * 8.
                const size_t from = size_t(k) * tw * 8;
                if (out.type == EnhancementTensor::Type::uint8) {
                    std::memcpy(target, out.bytes.data() + from, size_t(tw) * 8);
                } else {
                    // The DNN module computes in float whatever the model's output type.
                    for (int i = 0; i < tw * 8; ++i) {
                        const float v = out.floats[from + i];
                        // Values are rounded and clamped first because converting a float outside
                        // the range of uchar is undefined; NaN and infinity become 0.
                        target[i] = static_cast<uchar>(std::isfinite(v) ? std::clamp(std::round(v), 0.0f, 255.0f) : 0.0f);
                    }
                }
            }
        }
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    return result;
}
