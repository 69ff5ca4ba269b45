#include "app/service/webp_animation_codec.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <optional>

namespace {

QByteArray webpFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_pipeline/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

} // namespace

TEST(WebpAnimationCodecTest, ComposesPartialFramesOverTheCanvasAsTheEncoderMeantThem)
{
    // The encoder stored frame 2 as a blended 6 x 4 square and frame 3 as a whole frame
    // with transparent pixels.
    WebpAnimationCodec codec(webpFixture(QStringLiteral("layered.webp")));
    ASSERT_EQ(codec.frameCount(), 3);
    struct Probe {
        QPoint at;
        QColor color;
    };
    const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 128, 0), clear(0, 0, 0, 0);
    const std::vector<std::vector<Probe>> frames = {
        {{{5, 3}, red}, {{19, 9}, red}},
        {{{5, 3}, blue}, {{9, 5}, blue}, {{3, 3}, red}, {{10, 3}, red}, {{5, 6}, red}},
        {{{13, 6}, green}, {{5, 3}, clear}, {{0, 0}, clear}},
    };
    std::vector<QImage> kept;
    for (const auto& probes : frames) {
        const ReaderImageFrame frame = codec.nextFrame();
        EXPECT_EQ(frame.duration.count(), 100);
        for (const Probe& probe : probes) {
            EXPECT_EQ(frame.image.pixelColor(probe.at), probe.color)
                << "frame " << kept.size() + 1 << " at " << probe.at.x() << "," << probe.at.y();
        }
        kept.push_back(frame.image);
    }
    // A frame the caller keeps is its own: the later frames drew on a copy of the canvas.
    EXPECT_EQ(kept[0].pixelColor(5, 3), red);
    EXPECT_EQ(kept[1].pixelColor(5, 3), blue);
}

TEST(WebpAnimationCodecTest, FramesLetGoOfAreDrawnOnTheSameCanvas)
{
    // Played twice: the second play starts over on a cleared canvas, still the same one.
    WebpAnimationCodec codec(webpFixture(QStringLiteral("layered.webp")).replace(42, 1, "\x02"));
    const uchar* canvas = nullptr;
    for (int i = 0; i < 6; ++i) {
        const ReaderImageFrame frame = codec.nextFrame();
        if (canvas) {
            EXPECT_EQ(frame.image.constBits(), canvas) << "frame " << i;
        }
        canvas = frame.image.constBits();
        EXPECT_EQ(frame.image.pixelColor(3, 3), i % 3 == 2 ? QColor(0, 0, 0, 0) : QColor(255, 0, 0)) << "frame " << i;
    }
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

// The most bytes held at once beyond what was held when counting began, counted by the
// address sanitizer's allocator hooks (every malloc of the libraries too); nullopt
// without the sanitizer.
class PeakBytes {
public:
    PeakBytes()
    {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        EXPECT_TRUE(installed);
        live().store(0);
        peak().store(0);
        counting().store(true);
#endif
    }
    ~PeakBytes() { counting().store(false); }
    std::optional<qint64> value() const
    {
#if defined(__SANITIZE_ADDRESS__)
        return peak().load();
#else
        return std::nullopt;
#endif
    }

private:
    static std::atomic<bool>& counting()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<qint64>& live()
    {
        static std::atomic<qint64> bytes{0};
        return bytes;
    }
    static std::atomic<qint64>& peak()
    {
        static std::atomic<qint64> bytes{0};
        return bytes;
    }
#if defined(__SANITIZE_ADDRESS__)
    static void onMalloc(const volatile void*, size_t size)
    {
        if (!counting().load(std::memory_order_relaxed)) {
            return;
        }
        const qint64 now = live().fetch_add(qint64(size)) + qint64(size);
        qint64 seen = peak().load();
        while (now > seen && !peak().compare_exchange_weak(seen, now)) {
        }
    }
    static void onFree(const volatile void* pointer)
    {
        if (counting().load(std::memory_order_relaxed) && pointer) {
            live().fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)));
        }
    }
#endif
};

} // namespace

// Files of a few dozen bytes (make_huge_webp.py) that decode to pictures of hundreds of
// megabytes: what one decode holds at its peak stays within what a still picture may take.
TEST(WebpAnimationCodecTest, TinyFilesClaimingHugePicturesHoldNoMoreThanAStillMay)
{
    constexpr qint64 kSlack = 16LL * 1024 * 1024;
    const auto fitsTarget = [](int width, int height) { return ReaderTargetSize{std::min(width, 200), std::nullopt}; };
    {
        SCOPED_TRACE("an animation on a canvas of 8192 x 8192: its first frame as a still");
        const QByteArray bytes = webpFixture(QStringLiteral("huge-anim.webp"));
        PeakBytes peak;
        EXPECT_THROW(WebpAnimationCodec{bytes}, FormatError) << "too large to play";
        EXPECT_LE(peak.value().value_or(0), kSlack) << "refused before the canvas is made";
        const std::unique_ptr<ReaderImageCodec> codec = ReaderImageCodec::toolkit(bytes, fitsTarget);
        EXPECT_EQ(codec->frameCount(), 1);
        const QImage first = codec->nextFrame().image;
        EXPECT_EQ(first.size(), QSize(200, 200));
        EXPECT_EQ(first.pixelColor(100, 100), QColor(0x20, 0x80, 0x40));
        // The lossless decoder holds the frame's 256 MiB itself; no canvas beside it.
        EXPECT_LE(peak.value().value_or(0), ReaderImageDecoder::kMaxImageBytes + kSlack);
    }
    {
        SCOPED_TRACE("a lossless still of 16383 x 16383 asked for at 200 pixels wide");
        const QByteArray bytes = webpFixture(QStringLiteral("huge-still.webp"));
        PeakBytes peak;
        EXPECT_THROW(ReaderImageCodec::toolkit(bytes, fitsTarget), FormatError);
        EXPECT_LE(peak.value().value_or(0), kSlack) << "the decoder would hold 1 GiB for any target";
    }
}
