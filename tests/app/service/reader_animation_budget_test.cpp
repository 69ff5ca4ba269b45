#include "app/service/reader_animation_budget.h"
#include "app/service/reader_image_codec.h"
#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray animationFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_pipeline/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
    return out;
}

// The VP8X canvas (offset 24) and the ANIM loop count (offset 42) of a WebP animation.
QByteArray webp(QByteArray bytes, int width, int height, int loops)
{
    bytes.replace(24, 3, littleEndian(quint32(width - 1), 3));
    bytes.replace(27, 3, littleEndian(quint32(height - 1), 3));
    return bytes.replace(42, 2, littleEndian(quint32(loops), 2));
}

// The logical screen (offset 6) and the NETSCAPE2.0 loop count (offset 0x2b) of anim.gif.
QByteArray gif(QByteArray bytes, int width, int height, int loops)
{
    bytes.replace(6, 2, littleEndian(quint32(width), 2));
    bytes.replace(8, 2, littleEndian(quint32(height), 2));
    return bytes.replace(0x2b, 2, littleEndian(quint32(loops), 2));
}

} // namespace

TEST(ReaderAnimationBudgetTest, AnimationsShowNoMoreCanvasBytesThanTheBudget)
{
    const QByteArray anim = animationFixture(QStringLiteral("anim.webp"));
    const QByteArray sixteen = animationFixture(QStringLiteral("anim-16.webp"));
    const QByteArray screen = animationFixture(QStringLiteral("anim.gif"));
    constexpr int kStill = -1;
    struct Row {
        const char* name;
        QByteArray bytes;
        int frameCount;
        int repetitionCount;
        int framesDecoded;
    };
    const std::vector<Row> rows = {
        {"webp of 3 frames played twice", anim, 3, 1, 6},
        // 188 bytes claiming the largest canvas that plays, looping forever: 30 canvases'
        // worth, not endless.
        {"webp canvas of 20 x 838860 forever", webp(anim, 20, 838860, 0), 3, 9, 30},
        {"webp canvas of 20 x 838860 played twice", webp(anim, 20, 838860, 2), 3, 1, 6},
        // A canvas beyond the one that plays: the first frame as a still picture, with no
        // canvas at all.
        {"webp canvas of 20 x 2097162 forever", webp(anim, 20, 2097162, 0), 1, 0, kStill},
        {"webp of 16 frames on 20 x 3000000", webp(sixteen, 20, 3000000, 0), 1, 0, kStill},
        {"gif of 3 frames played twice", screen, 3, 1, 6},
        {"gif screen of 4000 x 4000 forever", gif(screen, 4000, 4000, 0), 3, 10, 33},
        // Qt composes a GIF on its screen: beyond the canvas that plays, the first frame only.
        {"gif screen of 8000 x 4000 forever", gif(screen, 8000, 4000, 0), 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ReaderImageCodec> codec = ReaderImageCodec::toolkit(row.bytes);
        EXPECT_EQ(codec->frameCount(), row.frameCount);
        EXPECT_EQ(codec->repetitionCount(), row.repetitionCount);
        if (row.framesDecoded == kStill) {
            // Its one picture, handed out again whenever asked.
            EXPECT_EQ(codec->nextFrame().image.size(), QSize(20, 10));
            continue;
        }
        int decoded = 0;
        for (; decoded < 1000; ++decoded) {
            try {
                codec->nextFrame();
            } catch (const FormatError&) {
                break;
            }
        }
        EXPECT_EQ(decoded, row.framesDecoded);
    }
}
