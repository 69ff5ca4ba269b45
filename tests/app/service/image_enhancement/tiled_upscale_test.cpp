#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/image_enhancement_engine.h"
#include "app/service/image_enhancement/onnx_clip_rewrite.h"
#include "app/service/image_enhancement/waifu2x_model.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const EnhancementCancelTest tilesNeverCancel = [] { return false; };

std::unique_ptr<ObservedSession> observedCpu(const char* model)
{
    DnnEnhancementSessionFactory factory;
    return std::make_unique<ObservedSession>(factory.create(testModel(model), EnhancementProvider::cpu, 1, 1), nullptr,
                                             0, nullptr);
}

} // namespace

// The 8-bit model moves every pixel 7 right and down through its margin; the result must
// be that move, doubled, with the edges repeated, in every tile and across every seam.
TEST(TiledUpscaleTest, RgbaModelPlacesEveryTileCoreExactly)
{
    struct Case {
        int width, height;
    } cases[] = {{100, 70}, {1, 1}, {130, 65}, {3, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        const QByteArray source = noiseImage(c.width, c.height, c.width * 1000 + c.height);
        auto session = observedCpu("upconv_7_art_scale2.onnx");
        DnnEnhancementSessionFactory factory;
        const auto out = Waifu2xModel::upscale({}, source, c.width, c.height, tilesNeverCancel, session.get(), factory);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), qsizetype(c.width) * c.height * 16);
        EXPECT_EQ(firstShiftMismatch(*out, source, c.width, c.height, -7, -7, 0, 3), QString());
    }
}

TEST(TiledUpscaleTest, RgbaModelTilesAreSixtyFourWithTheirMargin)
{
    auto session = observedCpu("upconv_7_art_scale2.onnx");
    DnnEnhancementSessionFactory factory;
    ASSERT_TRUE(Waifu2xModel::upscale({}, noiseImage(100, 70, 1), 100, 70, tilesNeverCancel, session.get(), factory));
    const std::vector<std::vector<int64_t>> expected{{1, 78, 78, 4}, {1, 78, 50, 4}, {1, 20, 78, 4}, {1, 20, 50, 4}};
    EXPECT_EQ(session->shapes, expected);
}

TEST(TiledUpscaleTest, RgbaModelRefusesBadInputAndOutput)
{
    DnnEnhancementSessionFactory factory;
    ScriptedSession shortOutput([](const EnhancementTensor&) { return floatTensor(10, 0); });
    const struct {
        QByteArray pixels;
        int width, height;
        EnhancementSession* session;
        const char* error;
    } cases[] = {
        {QByteArray(16, 0), 2, 3, &shortOutput, "Invalid Waifu2X RGBA dimensions"},
        {QByteArray(), 0, 0, &shortOutput, "Invalid Waifu2X RGBA dimensions"},
        {QByteArray(16, 0), 2, 2, &shortOutput, "Unexpected Waifu2X RGBA output"},
    };
    for (const auto& c : cases) {
        try {
            Waifu2xModel::upscale({}, c.pixels, c.width, c.height, tilesNeverCancel, c.session, factory);
            ADD_FAILURE() << c.error;
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.error));
        }
    }
}

// The float RGB model moves pixels 7 left and up, ACNet's luma 9 right and 9 down; a grey
// page keeps R = G = B, so the luma path must give the moved grey exactly as well.
TEST(TiledUpscaleTest, FloatModelsPlaceEveryTileCoreExactly)
{
    struct Case {
        ImageEnhancementMethod method;
        const char* model;
        int width, height, dx, dy;
    } cases[] = {
        {ImageEnhancementMethod::waifu2x, "upconv_7_art_scale2_float.onnx", 300, 140, 7, 7},
        {ImageEnhancementMethod::waifu2x, "upconv_7_art_scale2_float.onnx", 1, 1, 7, 7},
        {ImageEnhancementMethod::acnet, "acnet_hdn0_2x.onnx", 400, 200, 9, -9},
        {ImageEnhancementMethod::acnet, "acnet_hdn0_2x.onnx", 5, 3, 9, -9},
    };
    FakeHardwareFactory factory;
    factory.offersHardware = false;
    ImageEnhancementEngine engine({std::shared_ptr<EnhancementSessionFactory>(&factory, [](auto*) {}), {}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(c.model).arg(c.width).arg(c.height).toStdString());
        const bool grey = c.method == ImageEnhancementMethod::acnet;
        const QByteArray source = noiseImage(c.width, c.height, c.width + c.height, true, grey);
        auto session = observedCpu(c.model);
        const auto out = engine.floatUpscale(*session, c.method, source, c.width, c.height, tilesNeverCancel);
        ASSERT_TRUE(out);
        EXPECT_EQ(firstShiftMismatch(*out, source, c.width, c.height, c.dx, c.dy, 0, 3), QString());
    }
}

TEST(TiledUpscaleTest, OneSourcePixelFillsTheWholeFloatInput)
{
    ImageEnhancementEngine engine;
    std::vector<float> seen;
    ScriptedSession session([&](const EnhancementTensor& input) {
        seen = input.floats;
        return floatTensor(3 * 256 * 256, 0.5f);
    });
    const QByteArray pixel("\x33\x66\x99\xff", 4);
    const auto out = engine.floatUpscale(session, ImageEnhancementMethod::waifu2x, pixel, 1, 1, tilesNeverCancel);
    ASSERT_TRUE(out);
    ASSERT_EQ(seen.size(), size_t(3 * 142 * 142));
    const float planes[] = {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::all_of(seen.begin() + k * 142 * 142, seen.begin() + (k + 1) * 142 * 142,
                                [&](float v) { return v == planes[k]; }));
    }
    EXPECT_EQ(*out, QByteArray("\x80\x80\x80\xff", 4).repeated(4));
}

// Values past the page's range are clamped; alpha follows the source, colour the model.
TEST(TiledUpscaleTest, FloatOutputsAreClampedAndAlphaFollowsTheSource)
{
    ImageEnhancementEngine engine;
    const struct {
        ImageEnhancementMethod method;
        size_t count;
        float value;
        QByteArray source;
        QByteArray expected;
    } cases[] = {
        {ImageEnhancementMethod::waifu2x, 3 * 256 * 256, 1.2f, QByteArray("\x10\x20\x30\x00", 4), QByteArray("\xff\xff\xff\x00", 4)},
        {ImageEnhancementMethod::waifu2x, 3 * 256 * 256, -0.3f, QByteArray("\x10\x20\x30\x80", 4), QByteArray("\x00\x00\x00\x80", 4)},
        // Luma 1.5 clamps to 255: the colour moves up by 255 minus its own luma.
        {ImageEnhancementMethod::acnet, 384 * 384, 1.5f, QByteArray("\x40\x40\x40\x00", 4), QByteArray("\xff\xff\xff\x00", 4)},
        // Green 255 has luma 149.685; luma 127.5 moves every channel by -22.185.
        {ImageEnhancementMethod::acnet, 384 * 384, 0.5f, QByteArray("\x00\xff\x00\xff", 4), QByteArray("\x00\xe9\x00\xff", 4)},
    };
    for (const auto& c : cases) {
        ScriptedSession session([&](const EnhancementTensor&) { return floatTensor(c.count, c.value); });
        const auto out = engine.floatUpscale(session, c.method, c.source, 1, 1, tilesNeverCancel);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->toHex(), c.expected.repeated(4).toHex()) << c.value;
    }
}

TEST(TiledUpscaleTest, RunFloatRefusesWrongShapesAndWildValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        size_t count;
        float value;
        const char* error;
    } cases[] = {
        {3 * 256 * 256 - 1, 0.5f, "Invalid enhancement tensor"},
        {384 * 384, 0.5f, "Invalid enhancement tensor"},
        {3 * 256 * 256, nan, "Invalid enhancement pixels"},
        {3 * 256 * 256, 3.01f, "Invalid enhancement pixels"},
        {3 * 256 * 256, -2.01f, "Invalid enhancement pixels"},
        {3 * 256 * 256, 3.0f, nullptr},
        {3 * 256 * 256, -2.0f, nullptr},
    };
    for (const auto& c : cases) {
        ScriptedSession session([&](const EnhancementTensor&) { return floatTensor(c.count, c.value); });
        try {
            ImageEnhancementEngine::runFloat(session, std::vector<float>(3 * 142 * 142), 3, 142,
                                             ImageEnhancementMethod::waifu2x);
            EXPECT_EQ(c.error, nullptr);
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.error ? c.error : "(none)")) << c.count << " " << c.value;
        }
    }
}

TEST(TiledUpscaleTest, CancelStopsBetweenTiles)
{
    int asked = 0;
    const EnhancementCancelTest afterTwoTiles = [&] { return ++asked > 2; };
    auto session = observedCpu("upconv_7_art_scale2.onnx");
    DnnEnhancementSessionFactory factory;
    EXPECT_FALSE(Waifu2xModel::upscale({}, noiseImage(200, 200, 5), 200, 200, afterTwoTiles, session.get(), factory));
    EXPECT_EQ(session->shapes.size(), 1u); // the first check is before any tile
}

// The bounds of the newer Clip move into attributes; a model that is no protobuf is refused
// with a format error, whatever its bytes, in work bounded by its length.
TEST(TiledUpscaleTest, ClipRewriteTakesModelsAndRefusesBrokenBytes)
{
    QFile file(testModel("upconv_7_art_scale2_float.onnx"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray model = file.readAll();
    const QByteArray rewritten = rewriteOnnxClipBounds(model);
    EXPECT_NE(rewritten, model);
    EXPECT_EQ(rewriteOnnxClipBounds(rewritten), rewritten); // nothing left to rewrite

    QRandomGenerator random(7);
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        QByteArray broken = model;
        if (i % 3 == 0) {
            broken.truncate(random.bounded(model.size()));
        } else {
            for (int k = 0; k < 4; ++k) {
                broken[random.bounded(model.size())] = static_cast<char>(random.bounded(256));
            }
        }
        try {
            rewriteOnnxClipBounds(broken);
        } catch (const FormatError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 50);
    for (const QByteArray& junk : {QByteArray(), QByteArray("\x3a\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11),
                                   QByteArray("\x0b", 1), QByteArray(100000, '\x80')}) {
        EXPECT_THROW(rewriteOnnxClipBounds(junk), FormatError);
    }
}
