/*
 * Runs the detection engine on painted pages and checks the regions it returns, its preprocessing,
 * its choice between hardware and CPU, and the errors it reports. The engines mostly share one
 * scripted session factory, which also supplies their clock, so speed is simulated. What one
 * engine learns about the hardware reaches the next through small marker files beside the model,
 * which the tests read, plant and delete. The last part checks how the model asset is verified and
 * copied, using process-wide state that must be reset after each test.
 */
#include "app/service/image_enhancement/bubble_detection_engine.h"

#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/bubble_test_support.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Pixels of the 1200 x 1600 page. One disc lies wholly above the middle row (400 + 90 < 800) and
// the other wholly below it (1200 - 70 > 800). The mismatch case depends on this, because it
// blanks the upper half of the output.
const QList<PaintedDisc> kTwoDiscs{{{300, 400}, 90}, {{850, 1200}, 70}};

class BubbleEngineTest : public ::testing::Test {
protected:
    // The markers go to the model's directory. GoogleTest builds a new fixture for each test, so
    // each one starts in an empty folder with no earlier verdict.
    void SetUp() override { model = {bubbleTestModel(), folder.path()}; }

    BubbleDetectionEngine makeEngine()
    {
        // The empty deleter makes this a non-owning pointer to the fixture's member, so an engine
        // must not outlive the fixture.
        return BubbleDetectionEngine({std::shared_ptr<EnhancementSessionFactory>(&factory, [](auto*) {}),
                                      [this] { return factory.clock.load(); }, systemVersion});
    }
    QString marker(const char* suffix) const
    {
        // The key depends on both the model path and the system version, so the marker is found
        // only with the same pair the engine was given.
        return folder.path() + QLatin1Char('/') + BubbleDetectionEngine::probeKey(model.path, systemVersion) +
               QLatin1String(suffix);
    }
    std::optional<QList<BubbleRegion>> detect(BubbleDetectionEngine& engine, const QImage& page)
    {
        return engine.detect(model, straightPixels(page), page.width(), page.height(), [] { return false; });
    }
    static QString readText(const QString& path)
    {
        QFile file(path);
        // A missing file reads as an empty string, so "no marker" and "no fallback reason" compare
        // equal in the checks.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir folder;
    BubbleModelFile model;
    FakeHardwareFactory factory;
    const QString systemVersion = QStringLiteral("test-os 1");
    const QImage page = discPage(1200, 1600, kTwoDiscs);
};

} // namespace

TEST_F(BubbleEngineTest, FindsThePaintedDiscsWhereTheyAre)
{
    factory.offersHardware = false;
    BubbleDetectionEngine engine = makeEngine();
    const auto regions = detect(engine, page);
    ASSERT_TRUE(regions);
    ASSERT_EQ(regions->size(), 2);
    for (const PaintedDisc& disc : kTwoDiscs) {
        // Regions are in fractions of the page: the centre (300, 400) becomes (0.25, 0.25).
        const QPointF centre(disc.centre.x() / 1200.0, disc.centre.y() / 1600.0);
        const auto found = std::count_if(regions->begin(), regions->end(),
                                         [&](const BubbleRegion& r) { return r.contains(centre); });
        // Exactly one match also rules out duplicate or overlapping regions for the same disc.
        EXPECT_EQ(found, 1) << disc.centre.x();
    }
    // The box hugs the disc: within a margin of a few frame pixels.
    const BubbleRegion& big = regions->at(0).rect.width() > regions->at(1).rect.width() ? regions->at(0) : regions->at(1);
    // One frame pixel covers 1200 / 768 = 1.5625 page pixels, so the tolerance of 15 is just under
    // 10 frame pixels.
    EXPECT_NEAR(big.rect.left * 1200, 300 - 90, 15);
    EXPECT_NEAR(big.rect.bottom * 1600, 400 + 90, 15);
    EXPECT_EQ(engine.backend(), QStringLiteral("CPU"));
    EXPECT_EQ(engine.fallback().value_or(QString()), QStringLiteral("provider_unavailable"));
}

TEST_F(BubbleEngineTest, PreprocessingLetterboxesOverWhite)
{
    // Fully transparent: white everywhere, the margins too.
    const std::vector<float> clear = BubbleDetectionEngine::preprocess(QByteArray(4 * 4 * 4, '\0'), 4, 4);
    // One grey channel, 768 wide and 1024 high, stored row by row.
    ASSERT_EQ(clear.size(), size_t(768 * 1024));
    for (const float v : clear) {
        // White normalises to about 2.44. The colour bytes here are all zero, so without blending
        // over white the result would be black, about -1.99.
        ASSERT_FLOAT_EQ(v, float((1 - 0.449) / 0.226));
    }
    // One opaque black pixel fills the 768 x 768 content area centred vertically.
    const QByteArray black("\0\0\0\xff", 4);
    const std::vector<float> one = BubbleDetectionEngine::preprocess(black, 1, 1);
    // A 1 x 1 image is scaled by 768, the smaller of 768 / 1 and 1024 / 1. That leaves 256 rows,
    // 128 on each side: row 127 is the last margin row above, rows 128 to 895 are content, and row
    // 896 is margin again.
    EXPECT_FLOAT_EQ(one[size_t(127) * 768], float((1 - 0.449) / 0.226));
    EXPECT_FLOAT_EQ(one[size_t(128) * 768], float(-0.449 / 0.226));
    EXPECT_FLOAT_EQ(one[size_t(128 + 767) * 768 + 767], float(-0.449 / 0.226));
    EXPECT_FLOAT_EQ(one[size_t(128 + 768) * 768], float((1 - 0.449) / 0.226));
    // Grey weights: pure red is 0.299 of white.
    const QByteArray red("\xff\0\0\xff", 4);
    EXPECT_NEAR(BubbleDetectionEngine::preprocess(red, 1, 1)[size_t(500) * 768], (0.299 - 0.449) / 0.226, 1e-5);
    try {
        // A 1 x 1 image needs exactly 4 bytes, so 7 must be refused.
        BubbleDetectionEngine::preprocess(QByteArray(7, '\0'), 1, 1);
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid bubble RGBA dimensions"));
    }
}

TEST_F(BubbleEngineTest, TheHardwareIsTrustedOnlyWhenItFindsTheSameBubblesFaster)
{
    struct Case {
        const char* name;
        qint64 hardwareCost;
        bool disagree;
        bool createThrows;
        QString backend;
        std::optional<QString> fallback;
    };
    // The 96 % case shows that being slightly faster is not enough: the hardware must win by a
    // margin, or it is recorded as slower.
    const Case cases[] = {
        {"agrees and faster", 50, false, false, hardwareProviderName(), std::nullopt},
        {"96 % of the CPU's time", 96, false, false, QStringLiteral("CPU"), QStringLiteral("hardware_slower_than_cpu")},
        {"finds other bubbles", 50, true, false, QStringLiteral("CPU"), QStringLiteral("hardware_mask_mismatch")},
        {"cannot load", 50, false, true, QStringLiteral("CPU"), QStringLiteral("device lost")},
    };
    for (const Case& c : cases) {
        // A verdict left by the previous case would keep the next engine off the hardware. The
        // file written by the last case stays on purpose for the check after the loop.
        QFile::remove(marker(".disabled"));
        factory.hardwareCost = c.hardwareCost;
        factory.hardwareCreateThrows = c.createThrows;
        factory.hardwareChange = c.disagree ? ObservedSession::Change([](EnhancementTensor& out, int) {
            // The output holds three values per pixel, row by row. The first half is therefore
            // rows 0 to 511, page rows 0 to 799, and a step of 3 changes only the first value of
            // each pixel.
            for (size_t i = 0; i < out.floats.size() / 2; i += 3) {
                out.floats[i] = -10; // the upper disc is gone
            }
        })
                                            : ObservedSession::Change();
        BubbleDetectionEngine engine = makeEngine();
        const auto regions = detect(engine, page);
        ASSERT_TRUE(regions) << c.name;
        EXPECT_EQ(regions->size(), 2) << c.name << ": the answer is the CPU's when the hardware fails";
        EXPECT_EQ(engine.backend(), c.backend) << c.name;
        EXPECT_EQ(engine.fallback(), c.fallback) << c.name;
        // A leftover running marker would make the next engine report an unclean shutdown, so it
        // must go even when loading throws.
        EXPECT_FALSE(QFile::exists(marker(".running"))) << c.name;
        EXPECT_EQ(readText(marker(".disabled")), c.fallback.value_or(QString())) << c.name;
        if (!c.fallback) {
            // Verified: the next page runs on the hardware alone.
            const int before = factory.hardwareRuns();
            ASSERT_TRUE(detect(engine, page));
            // Exactly one more run: the comparison is not repeated once the hardware has passed.
            EXPECT_EQ(factory.hardwareRuns(), before + 1);
        }
    }
    // A verdict against the hardware holds for the next engine too.
    factory.hardwareCost = 50;
    factory.hardwareCreateThrows = false;
    factory.hardwareChange = {};
    BubbleDetectionEngine next = makeEngine();
    ASSERT_TRUE(detect(next, page));
    EXPECT_EQ(next.fallback().value_or(QString()), QStringLiteral("previous_failure: device lost"));
    EXPECT_EQ(next.backend(), QStringLiteral("CPU"));
}

TEST_F(BubbleEngineTest, ACrashInsideTheHardwareLeavesAMarkerThatDisablesIt)
{
    // Planting the marker by hand leaves the folder as a process that died during inference would.
    QFile running(marker(".running"));
    ASSERT_TRUE(running.open(QIODevice::WriteOnly));
    running.write("inference");
    running.close();
    BubbleDetectionEngine engine = makeEngine();
    ASSERT_TRUE(detect(engine, page));
    EXPECT_EQ(engine.fallback().value_or(QString()), QStringLiteral("unclean_native_shutdown"));
    // The running marker is turned into a lasting verdict, so later engines are kept off the
    // hardware as well.
    EXPECT_EQ(readText(marker(".disabled")), QStringLiteral("unclean_native_shutdown"));
    EXPECT_FALSE(QFile::exists(marker(".running")));
}

TEST_F(BubbleEngineTest, AWrongOutputShapeOrNonFiniteValuesFailTheRequest)
{
    struct BadFactory : EnhancementSessionFactory {
        EnhancementTensor answer;
        // With only the CPU on offer there is no hardware comparison, and the bad answer comes
        // from the ordinary path.
        QStringList availableProviders() override { return {QStringLiteral("CPU")}; }
        std::unique_ptr<EnhancementSession> create(const QString&, EnhancementProvider, int, int) override
        {
            return std::make_unique<ScriptedSession>([this](const EnhancementTensor&) { return answer; });
        }
    };
    struct Case {
        std::vector<int64_t> shape;
        float value;
        QString error;
    } cases[] = {
        {{1, 1024, 768, 2}, 0.0f, QStringLiteral("Invalid bubble output logits")},
        {{1, 1024, 768, 3}, std::numeric_limits<float>::quiet_NaN(), QStringLiteral("Non-finite bubble output")},
    };
    for (const Case& c : cases) {
        auto bad = std::make_shared<BadFactory>();
        // The element count follows the shape, so in the first case the tensor is consistent in
        // itself (1024 * 768 * 2 values) and only its last dimension is wrong.
        size_t count = 1;
        for (const int64_t d : c.shape) {
            count *= size_t(d);
        }
        bad->answer = floatTensor(count, 0.0f);
        bad->answer.shape = c.shape;
        // A single NaN among 2,359,296 values is enough to fail the request.
        bad->answer.floats[count / 2] = c.value;
        BubbleDetectionEngine engine({bad, {}, systemVersion});
        try {
            detect(engine, page);
            ADD_FAILURE() << c.error.toStdString();
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

namespace {

class BubbleModelFileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The asset root and the prepared model are static state. Left alone, later tests would
        // look in a folder that is deleted with this fixture.
        EnhancementModelFiles::setAssetRoot({});
        BubbleModelFile::forgetPrepared();
    }
    QTemporaryDir assets;
};

} // namespace

TEST_F(BubbleModelFileTest, TheAssetIsCopiedUnderItsDigestOrRefused)
{
    // Copies from earlier runs would defeat the check below that a refused asset leaves no file
    // behind.
    QDir(BubbleModelFile::modelDirectory()).removeRecursively();
    EnhancementModelFiles::setAssetRoot(assets.path());
    BubbleModelFile::forgetPrepared();
    EXPECT_EQ(BubbleModelFile::missingAsset().value_or(QString()), QLatin1String(BubbleModelFile::kAsset));
    EXPECT_EQ(failureOf(BubbleModelFile::prepare()),
              QStringLiteral("Bad state: Bubble model missing: assets/models/bubbles/fast_1024.onnx"));

    installBubbleAsset(assets.path(), false);
    EXPECT_TRUE(failureOf(BubbleModelFile::prepare()).contains(QStringLiteral("Bubble model checksum mismatch")));
    EXPECT_TRUE(QDir(BubbleModelFile::modelDirectory()).entryList(QDir::Files).isEmpty());

    installBubbleAsset(assets.path(), true);
    EXPECT_FALSE(BubbleModelFile::missingAsset());
    const BubbleModelFile file = runTask(BubbleModelFile::prepare());
    // The name is the SHA-256 digest in 64 hex digits plus the 5 characters of ".onnx".
    EXPECT_EQ(QFileInfo(file.path).fileName().size(), 64 + 5);
    EXPECT_EQ(file.directory, BubbleModelFile::modelDirectory());
    // A copy that no longer matches its name is replaced.
    QFile damaged(file.path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("broken");
    damaged.close();
    // Without this, prepare could answer from what it remembers and not look at the damaged copy.
    BubbleModelFile::forgetPrepared();
    const BubbleModelFile again = runTask(BubbleModelFile::prepare());
    QFile copy(again.path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QFile original(bubbleTestModel());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());
}
