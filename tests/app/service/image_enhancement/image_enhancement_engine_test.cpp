/*
 * Checks how the engine chooses between hardware and CPU, how it keeps that choice on disk, and
 * how model files are prepared. EngineTest runs real models through FakeHardwareFactory, whose
 * clock moves by set costs, and looks at the backend, the fallback reason and the marker files in
 * a temporary folder. A .running marker found at the start counts as an unclean end, and a
 * .disabled marker keeps the hardware off. ModelFilesTest places assets with digest files beside
 * them and checks the copies made from them.
 */
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/image_enhancement_engine.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"
#include "tests/support/async_test.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const EnhancementCancelTest engineNeverCancels = [] { return false; };
// Part of the probe key, so the engine and marker() must use the same text to arrive at the same
// file name.
const QString systemVersion = QStringLiteral("test-os 1");

// A file that cannot be opened reads as empty, so comparing against expected content also fails
// when the file is missing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, and the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The folder and the factory last for a whole test, so markers and run counts carry over between
// the cases of a loop. Such loops must clear or compare them.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files.modelPath = testModel("upconv_7_art_scale2.onnx");
        files.floatModelPath = testModel("upconv_7_art_scale2_float.onnx");
        files.directory = folder.path();
    }

    ImageEnhancementEngine makeEngine()
    {
        // The deleter does nothing because the factory is a member of the fixture. The engine
        // reads its time from the factory's clock, so a run appears to take exactly its set cost.
        return ImageEnhancementEngine({std::shared_ptr<EnhancementSessionFactory>(&factory, [](auto*) {}),
                                       [this] { return factory.clock.load(); }, systemVersion});
    }

    // Path of a marker of the given float model: the probe key followed by the suffix. Without a
    // model it means the fixture's waifu2x one.
    QString marker(const char* suffix, const QString& floatModel = {}) const
    {
        return folder.path() + QLatin1Char('/') +
               ImageEnhancementEngine::probeKey(floatModel.isEmpty() ? files.floatModelPath : floatModel, systemVersion) +
               QLatin1String(suffix);
    }

    QTemporaryDir folder;
    EnhancementModelFiles files;
    FakeHardwareFactory factory;
};

} // namespace

TEST(EnhancementOutputsTest, AgreeWithinEightPerValueAndOneOnAverage)
{
    // One step of an 8-bit channel on the 0 to 1 scale of the model outputs.
    const float step = 1.0f / 255.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With 100 values, a single one 7.9 steps off moves the average by only 0.079, so the limit
    // per value is tested apart from the limit on the average. Shifting all values by 1.1 does the
    // reverse.
    std::vector<float> base(100, 0.5f);
    auto with = [&](std::function<void(std::vector<float>&)> change) {
        auto copy = base;
        change(copy);
        return copy;
    };
    const struct {
        const char* name;
        std::vector<float> other;
        bool agree;
    } cases[] = {
        {"same", base, true},
        {"one value 8 off", with([&](auto& v) { v[3] += 7.9f * step; }), true},
        {"one value past 8", with([&](auto& v) { v[3] += 8.2f * step; }), false},
        {"all 0.9 off", with([&](auto& v) { for (auto& x : v) x += 0.9f * step; }), true},
        {"all 1.1 off", with([&](auto& v) { for (auto& x : v) x += 1.1f * step; }), false},
        {"one NaN", with([&](auto& v) { v[50] = nan; }), false},
        {"shorter", std::vector<float>(99, 0.5f), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageEnhancementEngine::outputsAgree(c.other, base), c.agree) << c.name;
    }
    // Two empty outputs do not count as agreement, although nothing in them differs.
    EXPECT_FALSE(ImageEnhancementEngine::outputsAgree({}, {}));
}

// The hardware is used only when it gives the CPU's numbers, faster; every other outcome
// moves the job to the CPU, says why, and (except a missing device) remembers it on disk.
TEST_F(EngineTest, HardwareProbeDecidesTheBackend)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The CPU costs 100, so a hardware cost of 50 passes and 95 is not enough of a gain. The
    // change with run > 3 leaves the first three hardware runs correct: the probe succeeds, and
    // the fault shows only when the first tile of the page is compared.
    const struct {
        const char* name;
        qint64 hardwareCost;
        ObservedSession::Change change;
        bool createThrows;
        bool offers;
        const char* fallback; // none: the hardware is used
        bool persisted;
    } cases[] = {
        {"faster and equal", 50, {}, false, true, nullptr, false},
        {"not faster enough", 95, {}, false, true, "hardware_slower_than_cpu", true},
        {"disagrees", 50, [](EnhancementTensor& t, int) { t.floats[7] += 0.1f; }, false, true, "hardware_output_mismatch", true},
        {"gives NaN", 50, [&](EnhancementTensor& t, int) { t.floats[0] = nan; }, false, true, "Invalid enhancement pixels", true},
        {"cannot start", 50, {}, true, true, "device lost", true},
        {"differs on the first page tile", 50, [](EnhancementTensor& t, int run) { if (run > 3) t.floats[0] += 0.5f; },
         false, true, "hardware_image_mismatch", true},
        {"no device", 50, {}, false, false, "provider_unavailable", false},
    };
    // Opaque, so the CPU cases below can compare alpha as well.
    const QByteArray source = noiseImage(150, 20, 11, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder and one key. A marker left by the case before would keep the
        // hardware off and hide what this case is about.
        QFile::remove(marker(".disabled"));
        factory.hardwareCost = c.hardwareCost;
        factory.hardwareChange = c.change;
        factory.hardwareCreateThrows = c.createThrows;
        factory.offersHardware = c.offers;
        // A new engine for each case, so no decision or loaded session is carried over.
        ImageEnhancementEngine engine = makeEngine();
        const auto out = engine.upscale(ImageEnhancementMethod::waifu2x, files, source, 150, 20, engineNeverCancels);
        // A page is expected in all cases: a hardware failure changes the backend, not whether
        // there is a result.
        ASSERT_TRUE(out);
        if (c.fallback) {
            EXPECT_EQ(engine.backend(), QLatin1String("CPU"));
            ASSERT_TRUE(engine.fallbackReason());
            // Only part of the reason is compared, since it may hold more text around the cause.
            EXPECT_TRUE(engine.fallbackReason()->contains(QLatin1String(c.fallback))) << engine.fallbackReason()->toStdString();
            // The CPU's 8-bit model moves pixels 7 up and left.
            EXPECT_EQ(firstShiftMismatch(*out, source, 150, 20, -7, -7, 0, 3), QString());
        } else {
            // The pixels confirm the name: the float model moves them by +7, the 8-bit model by
            // -7, so a page from the wrong model would be noticed.
            EXPECT_EQ(engine.backend(), QLatin1String("OPENCL"));
            EXPECT_FALSE(engine.fallbackReason());
            EXPECT_EQ(firstShiftMismatch(*out, source, 150, 20, 7, 7, 0, 2), QString()); // the float model's move
        }
        // A missing device leaves no marker, since one may be there at the next start.
        EXPECT_EQ(QFile::exists(marker(".disabled")), c.persisted);
        if (c.persisted) {
            EXPECT_TRUE(readAll(marker(".disabled")).contains(c.fallback));
        }
        // Must be gone even before close(), or a later start would take it for an unclean
        // shutdown.
        EXPECT_FALSE(QFile::exists(marker(".running")));
        engine.close();
        EXPECT_FALSE(QFile::exists(marker(".running")));
    }
}

TEST_F(EngineTest, MarkersLeftBehindKeepTheHardwareOff)
{
    // The text of a .disabled marker is reported behind "previous_failure: ". The text of a
    // .running marker is not: whatever stage it names, the reason becomes unclean_native_shutdown
    // and is written to .disabled.
    const struct {
        const char* file;
        const char* content;
        const char* fallback;
        const char* disabledAfter;
    } cases[] = {
        {".disabled", "unclean_native_shutdown", "previous_failure: unclean_native_shutdown", "unclean_native_shutdown"},
        {".running", "inference", "unclean_native_shutdown", "unclean_native_shutdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Removes what the first case left, so the second one is decided by .running alone.
        QFile::remove(marker(".disabled"));
        writeFile(marker(c.file), c.content);
        // The factory counts across both cases, so the test compares before and after. No
        // difference means that not even a probe touched the hardware.
        const int hardwareRuns = factory.hardwareRuns();
        ImageEnhancementEngine engine = makeEngine();
        ASSERT_TRUE(engine.upscale(ImageEnhancementMethod::waifu2x, files, noiseImage(8, 8, 1), 8, 8, engineNeverCancels));
        EXPECT_EQ(engine.backend(), QLatin1String("CPU"));
        EXPECT_EQ(engine.fallbackReason().value_or(QString()), QLatin1String(c.fallback));
        EXPECT_EQ(factory.hardwareRuns(), hardwareRuns);
        EXPECT_FALSE(QFile::exists(marker(".running")));
        // The file keeps the bare reason without the prefix, so prefixes do not pile up over
        // several starts.
        EXPECT_EQ(readAll(marker(".disabled")), QByteArray(c.disabledAfter));
    }
}

TEST_F(EngineTest, WithoutADeviceTheNextStartAsksAgain)
{
    factory.offersHardware = false;
    ImageEnhancementEngine engine = makeEngine();
    ASSERT_TRUE(engine.upscale(ImageEnhancementMethod::waifu2x, files, noiseImage(8, 8, 1), 8, 8, engineNeverCancels));
    EXPECT_EQ(engine.fallbackReason().value_or(QString()), QLatin1String("provider_unavailable"));
    // The same engine goes on after close(); the next upscale decides about the backend afresh.
    engine.close();
    factory.offersHardware = true;
    ASSERT_TRUE(engine.upscale(ImageEnhancementMethod::waifu2x, files, noiseImage(8, 8, 1), 8, 8, engineNeverCancels));
    EXPECT_EQ(engine.backend(), QLatin1String("OPENCL"));
}

// Sessions stay loaded while one method follows itself; another method loads its own.
TEST_F(EngineTest, KeepsSessionsPerMethod)
{
    // Without hardware a method needs one session, which makes the counts below easy to read.
    factory.offersHardware = false;
    ImageEnhancementEngine engine = makeEngine();
    EnhancementModelFiles acnet{testModel("acnet_hdn0_2x.onnx"), testModel("acnet_hdn0_2x.onnx"), folder.path()};
    const QByteArray pixels = noiseImage(10, 10, 2);
    ASSERT_TRUE(engine.upscale(ImageEnhancementMethod::waifu2x, files, pixels, 10, 10, engineNeverCancels));
    ASSERT_TRUE(engine.upscale(ImageEnhancementMethod::waifu2x, files, pixels, 10, 10, engineNeverCancels));
    // The second page added no session.
    EXPECT_EQ(engine.sessionsCreated(), 1);
    const QByteArray grey = noiseImage(10, 10, 2, false, true);
    const auto out = engine.upscale(ImageEnhancementMethod::acnet, acnet, grey, 10, 10, engineNeverCancels);
    ASSERT_TRUE(out);
    // The ACNet model has its own offset, 9 and -9, so a page made by the waifu2x session would
    // fail here.
    EXPECT_EQ(firstShiftMismatch(*out, grey, 10, 10, 9, -9, 0, 2), QString());
    // A running total: one session for waifu2x and one for ACNet.
    EXPECT_EQ(engine.sessionsCreated(), 2);
    // The 400 bytes of a 10 by 10 image do not fill 10 by 11, which needs 440.
    EXPECT_THROW(engine.upscale(ImageEnhancementMethod::acnet, acnet, grey, 10, 11, engineNeverCancels), ArgumentError);
}

namespace {

// The asset root and the memory of prepared files are static, shared by the whole process. They
// are set up before each test and reset after it.
class ModelFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnhancementModelFiles::forgetPrepared();
        EnhancementModelFiles::setAssetRoot(assets.path());
        // Emptied first, because the tests compare the exact list of files in this directory.
        QDir(EnhancementModelFiles::modelDirectory()).removeRecursively();
        for (const char* name : {"acnet/acnet_hdn0_2x.onnx", "waifu2x/upconv_7_art_scale2.onnx",
                                 "waifu2x/upconv_7_art_scale2_float.onnx"}) {
            // The models are made in one flat folder, so only the file name is used to find them;
            // the subfolder belongs to the asset path.
            placeAsset(name, readAll(testModel(QFileInfo(QLatin1String(name)).fileName().toUtf8().constData())));
        }
    }
    void TearDown() override
    {
        EnhancementModelFiles::setAssetRoot({});
        EnhancementModelFiles::forgetPrepared();
    }

    // Writes an asset and its digest file. Without a given digest the true one is used; passing
    // another makes an asset that fails its check.
    void placeAsset(const char* name, const QByteArray& bytes, QByteArray digest = {})
    {
        const QString path = assets.path() + QStringLiteral("/assets/models/") + QLatin1String(name);
        writeFile(path, bytes);
        if (digest.isEmpty()) {
            digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        }
        // The line has the form written by sha256sum: hex digest, two spaces, file name.
        writeFile(path + QStringLiteral(".sha256"), digest + "  " + QFileInfo(path).fileName().toUtf8() + "\n");
    }

    QTemporaryDir assets;
};

} // namespace

TEST_F(ModelFilesTest, CopiesEachAssetOnceUnderItsDigest)
{
    const QByteArray acnet = readAll(testModel("acnet_hdn0_2x.onnx"));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(acnet, QCryptographicHash::Sha256).toHex());
    // Both calls are made before either is awaited, so the second must share the work or the
    // result of the first.
    auto first = EnhancementModelFiles::prepare(ImageEnhancementMethod::acnet);
    auto second = EnhancementModelFiles::prepare(ImageEnhancementMethod::acnet);
    const EnhancementModelFiles files = runTask(std::move(first));
    const EnhancementModelFiles shared = runTask(std::move(second));
    EXPECT_EQ(files.modelPath, EnhancementModelFiles::modelDirectory() + QLatin1Char('/') + digest + QStringLiteral(".onnx"));
    // ACNet has a single model, which serves as the float model too.
    EXPECT_EQ(files.floatModelPath, files.modelPath);
    EXPECT_EQ(shared.modelPath, files.modelPath);
    EXPECT_EQ(readAll(files.modelPath), acnet);
    // Exactly one file: no second copy and no temporary file left over.
    EXPECT_EQ(QDir(files.directory).entryList(QDir::Files), QStringList{digest + QStringLiteral(".onnx")});

    // A damaged copy is made again from the asset.
    writeFile(files.modelPath, "damaged");
    // Drops the remembered result, so prepare has to look at the damaged file on disk.
    EnhancementModelFiles::forgetPrepared();
    const EnhancementModelFiles again = runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::acnet));
    EXPECT_EQ(readAll(again.modelPath), acnet);

    const EnhancementModelFiles waifu2x = runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::waifu2x));
    EXPECT_NE(waifu2x.modelPath, waifu2x.floatModelPath);
    EXPECT_EQ(readAll(waifu2x.floatModelPath), readAll(testModel("upconv_7_art_scale2_float.onnx")));
}

TEST_F(ModelFilesTest, RefusesAWrongDigestAndTriesAgainLater)
{
    const QByteArray acnet = readAll(testModel("acnet_hdn0_2x.onnx"));
    // One byte too many under the digest of the right model.
    placeAsset("acnet/acnet_hdn0_2x.onnx", acnet + "x", QCryptographicHash::hash(acnet, QCryptographicHash::Sha256).toHex());
    try {
        runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::acnet));
        ADD_FAILURE() << "prepared a model of another digest";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QLatin1String("Enhancement model checksum mismatch"));
    }
    // Nothing may stay behind, since a bad copy could be picked up by a later call.
    EXPECT_EQ(QDir(EnhancementModelFiles::modelDirectory()).entryList(QDir::Files), QStringList());

    // forgetPrepared is not called here, so this succeeds only if the failure was not remembered.
    placeAsset("acnet/acnet_hdn0_2x.onnx", acnet);
    EXPECT_EQ(readAll(runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::acnet)).modelPath), acnet);
}

TEST_F(ModelFilesTest, AMissingAssetIsNamedAndTheMethodFallsBackToSharpen)
{
    // The 8-bit model is still there; one missing file of the pair is enough to refuse the method.
    QFile::remove(assets.path() + QStringLiteral("/assets/models/waifu2x/upconv_7_art_scale2_float.onnx"));
    const QString missing = QStringLiteral("assets/models/waifu2x/upconv_7_art_scale2_float.onnx");
    try {
        runTask(EnhancementModelFiles::prepare(ImageEnhancementMethod::waifu2x));
        ADD_FAILURE() << "prepared without its float model";
    } catch (const EnhancementModelMissing& e) {
        // The name is relative to the asset root, so it does not contain the temporary folder.
        EXPECT_EQ(e.asset(), missing);
    }
    QString reason;
    // The reason is optional, as the call for acnet below shows. That method keeps its own model
    // and is not affected.
    EXPECT_EQ(EnhancementModelFiles::effectiveMethod(ImageEnhancementMethod::waifu2x, &reason), ImageEnhancementMethod::sharpen);
    EXPECT_EQ(reason, QStringLiteral("Enhancement model missing: ") + missing);
    EXPECT_EQ(EnhancementModelFiles::effectiveMethod(ImageEnhancementMethod::acnet), ImageEnhancementMethod::acnet);
}

// Marker names must stay the same across versions: the key hashes the low byte of each
// UTF-16 unit, not UTF-8 (digest from Python: bytes(ord(c) & 0xff for c in text)).
TEST(EnhancementProbeKeyTest, HashesTheLowByteOfEachUtf16Unit)
{
    // The two Chinese characters are U+6A21 and U+578B, so they enter the hash as the single bytes
    // 21 and 8b; in UTF-8 they would take three bytes each.
    EXPECT_EQ(ImageEnhancementEngine::probeKey(QStringLiteral("/models/模型.onnx"), QStringLiteral("Linux 6")),
              QLatin1String("217f7b2440799b710c3371752c487c63163d841f485df3eee1bb578b6369d42f"));
}

// ACNet proves its hardware against its own CPU session, with no second reference.
TEST_F(EngineTest, AcnetChecksItsFirstHardwareTileAgainstItsCpuSession)
{
    const EnhancementModelFiles acnet{testModel("acnet_hdn0_2x.onnx"), testModel("acnet_hdn0_2x.onnx"), folder.path()};
    const QByteArray grey = noiseImage(20, 12, 6, false, true);
    // Two sessions in both cases, one on the hardware and one on the CPU: falling back uses the
    // CPU session already loaded for the comparison. As above, run > 3 lets the probe pass and
    // spoils the page.
    const struct {
        const char* name;
        ObservedSession::Change change;
        const char* backend;
        int sessions;
    } cases[] = {
        {"agrees", {}, "OPENCL", 2},
        {"differs on the page", [](EnhancementTensor& t, int run) { if (run > 3) t.floats[5] = 0.9f; }, "CPU", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key comes from the ACNet model, so the fixture's default marker would be the wrong
        // file.
        QFile::remove(marker(".disabled", acnet.floatModelPath));
        factory.hardwareChange = c.change;
        ImageEnhancementEngine engine = makeEngine();
        const auto out = engine.upscale(ImageEnhancementMethod::acnet, acnet, grey, 20, 12, engineNeverCancels);
        ASSERT_TRUE(out);
        // Both backends run the same model and give the same shift, so the pixels cannot tell them
        // apart and the backend is checked by name.
        EXPECT_EQ(firstShiftMismatch(*out, grey, 20, 12, 9, -9, 0, 2), QString());
        EXPECT_EQ(engine.backend(), QLatin1String(c.backend));
        EXPECT_EQ(engine.sessionsCreated(), c.sessions);
    }
    // Left by the last case.
    EXPECT_EQ(readAll(marker(".disabled", acnet.floatModelPath)), QByteArray("hardware_image_mismatch"));
}
