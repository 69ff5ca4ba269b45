#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/image_enhancement_engine.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"
#include "tests/support/async_test.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

// The models the app ships, against the 2x that the reference waifu2x binary made of the
// same page (tests/fixtures/image_enhancement/README.md).
namespace {

const QString kFixtures = QStringLiteral(TARVO_SOURCE_DIR "/tests/fixtures/image_enhancement/");
const EnhancementCancelTest neverCancel = [] { return false; };

QByteArray straightRgba(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray pixels;
    for (int y = 0; y < rgba.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
    }
    return pixels;
}

struct Agreement {
    double psnr = 0;
    int maxDifference = 0;
    int alphaOff = 0;
};

// RGB compared away from a 4-pixel border (the reference pads its edges its own way).
Agreement agreementOf(const QByteArray& ours, const QByteArray& reference, int width, int height)
{
    Agreement a;
    double squares = 0;
    qint64 count = 0;
    for (int y = 4; y < height - 4; ++y) {
        for (int x = 4; x < width - 4; ++x) {
            const qsizetype at = (qsizetype(y) * width + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(uchar(ours[at + c])) - int(uchar(reference[at + c])));
                a.maxDifference = std::max(a.maxDifference, d);
                squares += double(d) * d;
                ++count;
            }
            a.alphaOff += uchar(ours[at + 3]) != 255;
        }
    }
    a.psnr = squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
    return a;
}

class PublishedWaifu2xModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnhancementModelFiles::forgetPrepared();
        QDir(EnhancementModelFiles::modelDirectory()).removeRecursively();
    }
    void TearDown() override
    {
        EnhancementModelFiles::setAssetRoot({});
        EnhancementModelFiles::forgetPrepared();
    }
};

} // namespace

TEST_F(PublishedWaifu2xModelTest, BothModelsGiveBackTheReferenceTwiceSize)
{
    ASSERT_EQ(EnhancementModelFiles::missingAsset(ImageEnhancementMethod::waifu2x), std::nullopt);
    const EnhancementModelFiles files = runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::waifu2x));
    const QImage page(kFixtures + QStringLiteral("page.png"));
    const QImage reference(kFixtures + QStringLiteral("page_2x_reference.png"));
    ASSERT_EQ(reference.size(), page.size() * 2);
    const QByteArray pixels = straightRgba(page);
    const QByteArray want = straightRgba(reference);

    FakeHardwareFactory factory;
    factory.offersHardware = false;
    ImageEnhancementEngine engine({std::shared_ptr<EnhancementSessionFactory>(&factory, [](auto*) {}), {}, {}});
    const auto eightBit = engine.upscale(ImageEnhancementMethod::waifu2x, files, pixels, page.width(), page.height(), neverCancel);
    ASSERT_TRUE(eightBit);
    EXPECT_EQ(engine.backend(), QStringLiteral("CPU"));

    DnnEnhancementSessionFactory dnn;
    const auto session = dnn.create(files.floatModelPath, EnhancementProvider::cpu, 1, 1);
    const auto floating =
        engine.floatUpscale(*session, ImageEnhancementMethod::waifu2x, pixels, page.width(), page.height(), neverCancel);
    ASSERT_TRUE(floating);

    // Measured: 53.8 dB and at most 2 levels off for both (the reference computes in half
    // precision); with the deconvolution's kernel flipped the same page gives 25.9 dB.
    for (const auto& [name, out] : {std::pair{"8-bit", *eightBit}, std::pair{"float", *floating}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(out.size(), want.size());
        const Agreement a = agreementOf(out, want, reference.width(), reference.height());
        RecordProperty(std::string(name) + "_psnr", std::to_string(a.psnr));
        EXPECT_GE(a.psnr, 50.0);
        EXPECT_LE(a.maxDifference, 2);
        EXPECT_EQ(a.alphaOff, 0);
    }
    // Both paths run the same net: they differ at most by a rounding.
    EXPECT_LE(agreementOf(*eightBit, *floating, reference.width(), reference.height()).maxDifference, 1);
}

TEST_F(PublishedWaifu2xModelTest, TheEightBitModelCarriesAlphaAsTheFloatPathDoes)
{
    const EnhancementModelFiles files = runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::waifu2x));
    // Noise alpha over 100 x 70, so every tile size at the right and bottom edges is run.
    const QByteArray pixels = noiseImage(100, 70, 7);
    FakeHardwareFactory factory;
    factory.offersHardware = false;
    ImageEnhancementEngine engine({std::shared_ptr<EnhancementSessionFactory>(&factory, [](auto*) {}), {}, {}});
    const auto eightBit = engine.upscale(ImageEnhancementMethod::waifu2x, files, pixels, 100, 70, neverCancel);
    DnnEnhancementSessionFactory dnn;
    const auto session = dnn.create(files.floatModelPath, EnhancementProvider::cpu, 1, 1);
    const auto floating = engine.floatUpscale(*session, ImageEnhancementMethod::waifu2x, pixels, 100, 70, neverCancel);
    ASSERT_TRUE(eightBit && floating);
    int alphaOff = 0;
    for (qsizetype i = 3; i < eightBit->size(); i += 4) {
        alphaOff += std::abs(int(uchar((*eightBit)[i])) - int(uchar((*floating)[i]))) > 0;
    }
    EXPECT_EQ(alphaOff, 0);
}

TEST_F(PublishedWaifu2xModelTest, AChangedAssetByteFailsTheChecksumAndThePageStaysUnprocessed)
{
    QTemporaryDir assets;
    const QString folder = assets.path() + QStringLiteral("/assets/models/waifu2x/");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& name : {QStringLiteral("upconv_7_art_scale2.onnx"), QStringLiteral("upconv_7_art_scale2_float.onnx")}) {
        for (const QString& file : {name, name + QStringLiteral(".sha256")}) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(":/assets/models/waifu2x/") + file, folder + file));
            QFile::setPermissions(folder + file, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    {
        QFile model(folder + QStringLiteral("upconv_7_art_scale2.onnx"));
        ASSERT_TRUE(model.open(QIODevice::ReadWrite));
        QByteArray bytes = model.readAll();
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        model.seek(0);
        model.write(bytes);
    }
    EnhancementModelFiles::setAssetRoot(assets.path());
    try {
        runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::waifu2x));
        ADD_FAILURE() << "prepared a changed model";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QLatin1String("Enhancement model checksum mismatch"));
    }
    EXPECT_EQ(QDir(EnhancementModelFiles::modelDirectory()).entryList(QDir::Files), QStringList());

    // The reader asks the service for the page's 2x copy and gets none: it keeps the page
    // it shows as it is.
    EnhancementModelFiles::forgetPrepared();
    Waifu2xService::resetForTesting();
    const QImage enhanced = runTask(Waifu2xService::enhanceImageFromFile(
        kFixtures + QStringLiteral("page.png"), QStringLiteral("changed-model"), Waifu2xService::generation(),
        ImageEnhancementMethod::waifu2x));
    EXPECT_TRUE(enhanced.isNull());
    runTask(Waifu2xService::releaseWorker());
    Waifu2xService::clearCache();
}
