/*
 * Prepares the bubble model on disk and runs it on page pixels, on hardware where that proves
 * itself and on the CPU otherwise. prepare() has a worker copy and verify the model once and
 * shares the result among callers. detect() then opens the sessions through initialize(), turns
 * the pixels into a tensor with preprocess(), and passes it to run(), which checks the output and
 * decodes it. Hardware is used only after its masks match the CPU's and it is faster. Marker files
 * record attempts in progress and failures, so that a later start can skip hardware that failed.
 */
#include "app/service/image_enhancement/bubble_detection_engine.h"

#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/enhancement_error_message.h"
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/hardware_probe_markers.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBubbleInputValues = BubbleDetectionDecoder::kFramePixels;
// The normalised value of white, about 2.438, by the same formula as in preprocess(), so padding
// looks like blank page to the model.
constexpr float kBubbleWhite = static_cast<float>((1.0 - 0.449) / 0.226);

QString bubbleAssetPath()
{
    return EnhancementModelFiles::assetRoot() + QLatin1Char('/') + QLatin1String(BubbleModelFile::kAsset);
}

// Lower-case hex. A file that cannot be opened gives an empty digest, which matches no checksum
// and so leads to a fresh copy.
QByteArray bubbleFileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The worker's side of the preparation: the digest file, the copy, the check.
void prepareBubbleModelEntry(WorkerPort& port, WorkerMessage first)
{
    const QVariantMap request = first.toMap();
    const QString folder = request.value(QStringLiteral("folder")).toString();
    const QString asset = request.value(QStringLiteral("asset")).toString();
    QFile digestFile(asset + QStringLiteral(".sha256"));
    if (!QFile::exists(asset) || !digestFile.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Bubble model missing: ") + QLatin1String(BubbleModelFile::kAsset));
    }
    // Only the first 64 characters count, so a file name or newline after the digest is ignored.
    // Lower case is needed because toHex() produces it and the comparisons are exact.
    const QByteArray digest = digestFile.read(64).toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    // The digest becomes a file name below, so anything but 64 hex digits must be stopped here.
    if (!hex.match(QString::fromLatin1(digest)).hasMatch()) {
        throw FormatError(QStringLiteral("Bubble model checksum unreadable"), digestFile.fileName());
    }
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(QStringLiteral("Cannot create the model folder"), folder, QString());
    }
    // Named by content: a changed model gets a new path, which initialize() and the probe key both
    // see.
    const QString target = folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".onnx");
    // An existing copy is hashed again, so a damaged one is replaced rather than loaded.
    if (!(QFile::exists(target) && bubbleFileDigest(target) == digest)) {
        QFile source(asset);
        if (!source.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("Cannot read bubble model"), asset, source.errorString());
        }
        const QByteArray bytes = source.readAll();
        // The bytes that are hashed are the same ones written below, so a change to the asset in
        // between cannot slip through.
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != digest) {
            throw FormatError(QStringLiteral("Bubble model checksum mismatch"), QLatin1String(BubbleModelFile::kAsset));
        }
        // Written under another name first, so a process stopped halfway leaves no partial file at
        // the target; the next attempt truncates the leftover.
        const QString temporary = target + QStringLiteral(".tmp");
        QFile out(temporary);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
            throw FileSystemError(QStringLiteral("Cannot write bubble model"), temporary, out.errorString());
        }
        out.close();
        // QFile::rename does not overwrite, so a damaged target has to go first.
        QFile::remove(target);
        if (!QFile::rename(temporary, target)) {
            QFile::remove(temporary);
            throw FileSystemError(QStringLiteral("Cannot place bubble model"), target, QString());
        }
    }
    port.send(BubbleModelFile{target, folder}.toMessage());
}

// One preparation attempt. The serial tells it apart from a later one that has taken its place.
struct PreparedBubbleModel {
    quint64 serial = 0;
    SharedFuture<BubbleModelFile> file;
};

std::optional<PreparedBubbleModel>& preparedBubbleModel()
{
    static std::optional<PreparedBubbleModel> prepared;
    return prepared;
}

QCoro::Task<BubbleModelFile> prepareBubbleModelOnce()
{
    const QVariantMap first{{QStringLiteral("folder"), BubbleModelFile::modelDirectory()},
                            {QStringLiteral("asset"), bubbleAssetPath()}};
    const QVariant answer = co_await runWorkerJob(&prepareBubbleModelEntry, QStringLiteral("bubble-model"), first);
    co_return BubbleModelFile::fromMessage(answer.toMap());
}

// Takes its argument by value, so the coroutine keeps its own handle on the future even when the
// shared slot is reset. On failure it clears the slot only if its own attempt is still there: if
// attempt 1 fails after attempt 2 has started, attempt 2 stays.
QCoro::Task<BubbleModelFile> awaitPreparedBubbleModel(PreparedBubbleModel pending)
{
    try {
        BubbleModelFile file = co_await pending.file;
        co_return file;
    } catch (...) {
        auto& prepared = preparedBubbleModel();
        if (prepared && prepared->serial == pending.serial) {
            prepared.reset();
        }
        throw;
    }
}

} // namespace

// ---- model file ---------------------------------------------------------------------------

QCoro::Task<BubbleModelFile> BubbleModelFile::prepare()
{
    auto& prepared = preparedBubbleModel();
    // Callers arriving during or after a successful preparation share it; after a failure the slot
    // is empty again, so the next call retries.
    if (!prepared) {
        static quint64 serial = 0;
        prepared = PreparedBubbleModel{++serial, share(prepareBubbleModelOnce())};
    }
    return awaitPreparedBubbleModel(*prepared);
}

// The model and its checksum file are both required; if either is absent the asset's name is
// returned, and nullopt means both exist.
std::optional<QString> BubbleModelFile::missingAsset()
{
    const QString path = bubbleAssetPath();
    if (!QFile::exists(path) || !QFile::exists(path + QStringLiteral(".sha256"))) {
        return QLatin1String(kAsset);
    }
    return std::nullopt;
}

QString BubbleModelFile::modelDirectory()
{
    return AppPaths::supportDir() + QStringLiteral("/bubble_detection_v1");
}

// Makes the next prepare() start over. Callers already waiting are not affected, as they hold
// their own copy.
void BubbleModelFile::forgetPrepared()
{
    preparedBubbleModel().reset();
}

QVariantMap BubbleModelFile::toMessage() const
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("directory"), directory}};
}

BubbleModelFile BubbleModelFile::fromMessage(const QVariantMap& message)
{
    return {message.value(QStringLiteral("path")).toString(), message.value(QStringLiteral("directory")).toString()};
}

// ---- engine -------------------------------------------------------------------------------

BubbleDetectionEngine::BubbleDetectionEngine() : BubbleDetectionEngine(Options{}) {}

BubbleDetectionEngine::BubbleDetectionEngine(Options options)
    : factory_(options.factory ? std::move(options.factory) : std::make_shared<DnnEnhancementSessionFactory>()),
      clock_(hardware_probe::clockOr(std::move(options.clock))),
      systemVersion_(hardware_probe::systemVersionOr(options.systemVersion))
{
}

BubbleDetectionEngine::~BubbleDetectionEngine()
{
    // close() can rethrow a session's error, and an exception leaving a destructor would end the
    // program.
    try {
        close();
    } catch (...) {
    }
}

QString BubbleDetectionEngine::probeKey(const QString& modelPath, const QString& systemVersion)
{
    return hardware_probe::key(QStringLiteral("bubble_mask_probe_v1:"), modelPath, systemVersion);
}

// Resamples the RGBA page bilinearly into the letterboxed area and returns the whole frame as one
// normalised grey value per cell, in row order. Cells outside the content keep the white fill.
std::vector<float> BubbleDetectionEngine::preprocess(const QByteArray& pixels, int width, int height)
{
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 != pixels.size()) {
        throw ArgumentError(QStringLiteral("Invalid bubble RGBA dimensions"));
    }
    const BubbleLetterbox box = BubbleDetectionDecoder::letterbox(width, height);
    std::vector<float> input(kBubbleInputValues, kBubbleWhite);
    const auto* data = reinterpret_cast<const uchar*>(pixels.constData());
    // Each channel over white with its own alpha, then weighted to grey.
    const auto sample = [data, width](int x, int y, int channel) {
        // A fully transparent pixel reads as 255 whatever its colour, and black at alpha 128 reads
        // as 127.
        const uchar* p = data + (qsizetype(y) * width + x) * 4;
        const double alpha = p[3] / 255.0;
        return p[channel] * alpha + (1.0 - alpha) * 255.0;
    };
    // Source columns and weights are the same for every row, so they are worked out once.
    std::vector<int> xs0(box.contentWidth), xs1(box.contentWidth);
    std::vector<double> fxs(box.contentWidth);
    for (int j = 0; j < box.contentWidth; ++j) {
        // Maps cell centres to cell centres. Shrinking 1536 to 768, cell 0 lands at 0.5, halfway
        // between source columns 0 and 1. Enlarging 384 to 768, it would land at -0.25, and the
        // clamp moves it to 0.
        const double x = std::clamp((j + 0.5) * width / box.contentWidth - 0.5, 0.0, double(width - 1));
        xs0[j] = static_cast<int>(std::floor(x));
        xs1[j] = std::min(xs0[j] + 1, width - 1);
        fxs[j] = x - xs0[j];
    }
    static constexpr double kGrey[3] = {0.299, 0.587, 0.114};
    for (int i = 0; i < box.contentHeight; ++i) {
        const double y = std::clamp((i + 0.5) * height / box.contentHeight - 0.5, 0.0, double(height - 1));
        const int y0 = static_cast<int>(std::floor(y));
        const int y1 = std::min(y0 + 1, height - 1);
        const double fy = y - y0;
        float* row = input.data() + size_t(box.top + i) * BubbleDetectionDecoder::kFrameWidth + box.left;
        for (int j = 0; j < box.contentWidth; ++j) {
            const double fx = fxs[j];
            double grey = 0;
            for (int c = 0; c < 3; ++c) {
                const double s00 = sample(xs0[j], y0, c);
                const double s10 = sample(xs1[j], y0, c);
                const double s01 = sample(xs0[j], y1, c);
                const double s11 = sample(xs1[j], y1, c);
                grey += kGrey[c] * ((s00 * (1 - fx) + s10 * fx) * (1 - fy) + (s01 * (1 - fx) + s11 * fx) * fy);
            }
            row[j] = static_cast<float>((grey / 255.0 - 0.449) / 0.226);
        }
    }
    return input;
}

// Opens the sessions for a model, or does nothing if they are already open for the same path. The
// CPU session comes first and its failure is passed on; after that, the early returns leave a CPU
// engine that works without hardware.
void BubbleDetectionEngine::initialize(const BubbleModelFile& model)
{
    // initialized_ alone is not enough: it is set before the CPU session is created, so it stays
    // true if that creation throws.
    if (cpuSession_ && initialized_ && modelPath_ == model.path) {
        return;
    }
    close();
    initialized_ = true;
    modelPath_ = model.path;
    backend_ = QStringLiteral("CPU");
    fallback_.reset();
    hardwareVerified_ = false;
    cpuSession_ = factory_->create(model.path, EnhancementProvider::cpu, enhancementIntraOpThreads(), 1);

    // Set after close(), which clears the markers.
    markers_ = HardwareProbeMarkers(model.directory, probeKey(model.path, systemVersion_), QStringLiteral("bubble"));
    if (auto previous = markers_.previousFailure()) {
        fallback_ = std::move(previous);
        return;
    }
    // A running marker that survived means an earlier attempt never reached its cleanup, as when
    // the process died in native code. That counts as a hardware failure and is recorded as one.
    if (markers_.leftRunning()) {
        disable(QStringLiteral("unclean_native_shutdown"));
        return;
    }
    try {
        if (!factory_->availableProviders().contains(hardwareProviderName())) {
            fallback_ = QStringLiteral("provider_unavailable");
            return;
        }
        // Must precede the native call: if that call takes the process down, the marker is the
        // only trace left for the next start.
        markers_.writeRunning(QStringLiteral("initializing"));
        hardwareSession_ = factory_->create(model.path, EnhancementProvider::hardware, enhancementIntraOpThreads(), 1);
        clearRunning();
    } catch (const std::exception& e) {
        disable(enhancementErrorMessage(e));
    }
}

// Runs one inference and decodes it; width and height are the page's, not the frame's. Any
// unexpected type, shape or value throws, which detect() treats as a hardware failure when it
// happens in the hardware branch.
QList<BubbleRegion> BubbleDetectionEngine::run(EnhancementSession& session, const std::vector<float>& input, int width,
                                               int height)
{
    EnhancementTensor tensor;
    tensor.type = EnhancementTensor::Type::float32;
    tensor.shape = {1, BubbleDetectionDecoder::kFrameHeight, BubbleDetectionDecoder::kFrameWidth, 1};
    tensor.floats = input;
    const EnhancementTensor out = session.run(QStringLiteral("image"), tensor, QStringLiteral("logits"));
    const std::vector<int64_t> expected{1, BubbleDetectionDecoder::kFrameHeight, BubbleDetectionDecoder::kFrameWidth, 3};
    if (out.type != EnhancementTensor::Type::float32 || out.shape != expected ||
        out.floats.size() != size_t(BubbleDetectionDecoder::kLogitCount)) {
        throw FormatError(QStringLiteral("Invalid bubble output logits"));
    }
    // A NaN in the first channel would pass for background, and one in the third would make a
    // blob's mean NaN, which the 0.75 test does not reject.
    for (const float v : out.floats) {
        if (!std::isfinite(v)) {
            throw FormatError(QStringLiteral("Non-finite bubble output"));
        }
    }
    return BubbleDetectionDecoder::fast(out.floats, width, height);
}

// nullopt means cancelled, while an empty list means a page without bubbles. Cancellation is
// tested between steps, so a running inference is finished first and its result dropped.
std::optional<QList<BubbleRegion>> BubbleDetectionEngine::detect(const BubbleModelFile& model, const QByteArray& pixels,
                                                                 int width, int height,
                                                                 const EnhancementCancelTest& isCancelled)
{
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 != pixels.size()) {
        throw ArgumentError(QStringLiteral("Invalid bubble RGBA dimensions"));
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    initialize(model);
    if (isCancelled()) {
        return std::nullopt;
    }
    const std::vector<float> input = preprocess(pixels, width, height);
    if (hardwareSession_) {
        try {
            markers_.writeRunning(QStringLiteral("inference"));
            // Once verified, hardware runs alone. Until then a page goes through both sessions
            // twice: one untimed run each, then one timed run each for the comparison.
            if (hardwareVerified_) {
                QList<BubbleRegion> regions = run(*hardwareSession_, input, width, height);
                clearRunning();
                if (isCancelled()) {
                    return std::nullopt;
                }
                return regions;
            }
            run(*cpuSession_, input, width, height);
            run(*hardwareSession_, input, width, height);
            if (isCancelled()) {
                clearRunning();
                return std::nullopt; // probed again at the next page
            }
            // Both timings cover run() as a whole, including the output checks and decoding.
            qint64 start = clock_();
            const QList<BubbleRegion> cpuRegions = run(*cpuSession_, input, width, height);
            const qint64 cpuTime = clock_() - start;
            start = clock_();
            QList<BubbleRegion> hardwareRegions = run(*hardwareSession_, input, width, height);
            const qint64 hardwareTime = clock_() - start;
            // Agreement is tested before speed, so a fast but wrong result is rejected as a
            // mismatch.
            if (!BubbleDetectionDecoder::masksAgree(hardwareRegions, cpuRegions)) {
                throw StateError(QStringLiteral("hardware_mask_mismatch"));
            }
            // Hardware must take less than 95 % of the CPU's time: against 100, a time of 94
            // passes and 95 does not. Equal times, even two zeros, are rejected.
            if (double(hardwareTime) >= 0.95 * double(cpuTime)) {
                throw StateError(QStringLiteral("hardware_slower_than_cpu"));
            }
            hardwareVerified_ = true;
            backend_ = hardwareProviderName();
            clearRunning();
            if (isCancelled()) {
                return std::nullopt;
            }
            return hardwareRegions;
        } catch (const std::exception& e) {
            // The two rejections above also end here. disable() drops the hardware session and
            // control falls through to the CPU run below, so the same page still gets its regions.
            disable(enhancementErrorMessage(e));
        }
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    QList<BubbleRegion> regions = run(*cpuSession_, input, width, height);
    if (isCancelled()) {
        return std::nullopt;
    }
    return regions;
}

// Switches to the CPU for good under this model and stores the reason. The disabled marker is
// written before the session is closed, so the verdict survives even if closing crashes the
// process.
void BubbleDetectionEngine::disable(const QString& reason)
{
    fallback_ = reason;
    backend_ = QStringLiteral("CPU");
    hardwareVerified_ = false;
    debugLog(QStringLiteral("BUBBLE_DETECTION hardware disabled: ") + reason);
    if (markers_.isSet()) {
        try {
            markers_.writeDisabled(reason);
        } catch (const TarvoError& e) {
            debugLog(QStringLiteral("BUBBLE_DETECTION cannot persist hardware failure: ") + e.toString());
        }
    }
    // A failed close is held back until the running marker is gone, then rethrown.
    std::exception_ptr failure;
    // Moved out first, so the member is already empty if close() throws and later pages go
    // straight to the CPU.
    if (auto hardware = std::move(hardwareSession_)) {
        try {
            hardware->close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    clearRunning();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void BubbleDetectionEngine::clearRunning()
{
    markers_.removeRunning();
}

// Takes both sessions out of the members before closing them, so the engine counts as closed even
// when closing throws. A hardware error is kept so that the CPU session is still closed, and is
// rethrown at the end.
void BubbleDetectionEngine::close()
{
    auto hardware = std::move(hardwareSession_);
    auto cpu = std::move(cpuSession_);
    hardwareVerified_ = false;
    initialized_ = false;
    std::exception_ptr failure;
    if (hardware) {
        try {
            hardware->close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (cpu) {
        cpu->close();
    }
    clearRunning();
    // Only after clearRunning(), which still needs the old markers to find the file.
    markers_ = {};
    if (failure) {
        std::rethrow_exception(failure);
    }
}
