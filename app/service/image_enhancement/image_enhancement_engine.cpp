/*
 * Upscales images with a loaded model, on the hardware if it has proved itself and otherwise on
 * the CPU. upscale() calls initialize(), which loads the CPU session first, reads the markers of
 * earlier runs and then lets probeHardware() compare both sides. A standard exception from the
 * hardware leads to disable(), which records the reason and drops the session, and the job is done
 * again on the CPU. The running marker is written before driver work and removed after it, so the
 * order of marker calls and session calls must be kept.
 */
#include "app/service/image_enhancement/image_enhancement_engine.h"

#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/hardware_probe_markers.h"
#include "app/service/image_enhancement/waifu2x_model.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "app/service/image_enhancement/enhancement_error_message.h"
#include "platform/tarvo_error.h"

#include <cmath>

ImageEnhancementEngine::ImageEnhancementEngine() : ImageEnhancementEngine(Options{}) {}

ImageEnhancementEngine::ImageEnhancementEngine(Options options)
    : factory_(options.factory ? std::move(options.factory) : std::make_shared<DnnEnhancementSessionFactory>()),
      clock_(hardware_probe::clockOr(std::move(options.clock))),
      systemVersion_(hardware_probe::systemVersionOr(options.systemVersion))
{
}

// close() can throw, and an exception leaving a destructor would end the process.
ImageEnhancementEngine::~ImageEnhancementEngine()
{
    try {
        close();
    } catch (...) {
    }
}

QString ImageEnhancementEngine::probeKey(const QString& floatModelPath, const QString& systemVersion)
{
    // The prefix is part of the hash: changing it makes the engine ignore verdicts stored under
    // the old one.
    return hardware_probe::key(QStringLiteral("probe_v2:"), floatModelPath, systemVersion);
}

// The peak limit is about 0.031 and the mean limit about 0.004. A single value off by 10/255 fails
// at once; values all off by 2/255 pass the peak test but fail the mean. Empty outputs never
// agree, which also keeps the division below from being by zero.
bool ImageEnhancementEngine::outputsAgree(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size() || a.empty()) {
        return false;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
            return false;
        }
        const double d = std::fabs(double(a[i]) - double(b[i]));
        if (d > 8.0 / 255.0) {
            return false;
        }
        sum += d;
    }
    return sum / double(a.size()) <= 1.0 / 255.0;
}

std::unique_ptr<EnhancementSession> ImageEnhancementEngine::session(const QString& path, EnhancementProvider provider)
{
    auto created = factory_->create(path, provider, enhancementIntraOpThreads(), 1);
    // Counted after create() returns, so a load that throws is not included.
    ++sessionsCreated_;
    return created;
}

std::optional<QByteArray> ImageEnhancementEngine::upscale(ImageEnhancementMethod method,
                                                          const EnhancementModelFiles& files,
                                                          const QByteArray& pixels, int width, int height,
                                                          const EnhancementCancelTest& isCancelled)
{
    // Widened to 64 bits before multiplying, so large sizes cannot overflow int. A 100 x 50 image
    // must hold exactly 20000 bytes.
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 != pixels.size()) {
        throw ArgumentError(QStringLiteral("Invalid enhancement dimensions"));
    }
    if (!isModelEnhancementMethod(method)) {
        throw ArgumentError(QStringLiteral("Sharpen needs no model"));
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    initialize(method, files);
    // Loading and probing can take a while, so a cancel that came in meanwhile is honoured before
    // inference starts.
    if (isCancelled()) {
        return std::nullopt;
    }
    if (hardwareSession_) {
        try {
            writeRunningMarker(QStringLiteral("inference"));
            // The CPU comparison is requested until one hardware run has returned without an
            // error; initialize() turns it on again.
            const std::optional<QString> reference =
                verifyHardware_ ? std::optional<QString>(files.floatModelPath) : std::nullopt;
            auto result = floatUpscale(*hardwareSession_, method, pixels, width, height, isCancelled, reference);
            verifyHardware_ = false;
            clearInFlight();
            return result;
        } catch (const std::exception& e) {
            // This also clears hardwareSession_, so later jobs with this method go straight to the
            // CPU. Nothing of the failed attempt is kept: the whole image is run again below.
            disable(enhancementErrorMessage(e));
            if (isCancelled()) {
                return std::nullopt;
            }
        }
    }
    // The CPU path for waifu2x uses the 8-bit model and its own routine; ACNet shares the float
    // path with the hardware.
    if (method == ImageEnhancementMethod::waifu2x) {
        return Waifu2xModel::upscale(files.modelPath, pixels, width, height, isCancelled, cpuSession_.get(), *factory_);
    }
    return floatUpscale(*cpuSession_, method, pixels, width, height, isCancelled);
}

void ImageEnhancementEngine::initialize(ImageEnhancementMethod method, const EnhancementModelFiles& files)
{
    // Only the method is compared, not the file paths: different files for the same method are
    // picked up after close(). If loading the CPU model threw, cpuSession_ is empty and the next
    // job tries again.
    if (method_ == method && cpuSession_ && initialized_) {
        return;
    }
    // Must come before the new state is set: it needs the old markers_ and resets method_.
    close();
    method_ = method;
    initialized_ = true;
    verifyHardware_ = true;
    backend_ = QStringLiteral("CPU");
    fallbackReason_.reset();
    cpuSession_ = session(files.modelPath, EnhancementProvider::cpu);

    markers_ = HardwareProbeMarkers(files.directory, probeKey(files.floatModelPath, systemVersion_),
                                    QStringLiteral("enhancement"));
    // Asked before leftRunning(), so a stored reason is not overwritten by the generic one.
    if (auto previous = markers_.previousFailure()) {
        fallbackReason_ = std::move(previous);
        return;
    }
    if (markers_.leftRunning()) {
        // Turns the leftover running marker into a lasting disabled one; the next start then
        // reports "previous_failure: unclean_native_shutdown".
        disable(QStringLiteral("unclean_native_shutdown"));
        return;
    }
    try {
        probeHardware(method, files);
    } catch (const std::exception& e) {
        disable(enhancementErrorMessage(e));
    }
}

void ImageEnhancementEngine::probeHardware(ImageEnhancementMethod method, const EnhancementModelFiles& files)
{
    // Not written to a marker, so the provider is looked for again at the next initialization.
    if (!factory_->availableProviders().contains(hardwareProviderName())) {
        fallbackReason_ = QStringLiteral("provider_unavailable");
        return;
    }
    writeRunningMarker(QStringLiteral("initializing"));
    hardwareSession_ = session(files.floatModelPath, EnhancementProvider::hardware);

    std::unique_ptr<EnhancementSession> ownReference;
    EnhancementSession* reference = cpuSession_.get();
    // For waifu2x cpuSession_ holds the 8-bit model, so a float CPU session is loaded just for the
    // probe, to compare the same weights on both sides.
    if (method == ImageEnhancementMethod::waifu2x) {
        ownReference = session(files.floatModelPath, EnhancementProvider::cpu);
        reference = ownReference.get();
    }
    // Closes the extra reference on every way out, including the throws below. It is declared
    // after ownReference and so is destroyed while that session still exists.
    struct ReferenceCloser {
        std::unique_ptr<EnhancementSession>& session;
        ~ReferenceCloser()
        {
            if (session) {
                try {
                    session->close();
                } catch (...) {
                }
            }
        }
    } closer{ownReference};

    const bool luma = method == ImageEnhancementMethod::acnet;
    // The size of one real tile with its border on both sides: 192 + 2 * 9 = 210 and 128 + 2 * 7 =
    // 142.
    const int side = luma ? 210 : 142;
    const int channels = luma ? 1 : 3;
    std::vector<float> probe(size_t(side) * side * channels);
    for (size_t i = 0; i < probe.size(); ++i) {
        // A repeatable pattern within 0 to 1. With side 210, i = 211 gives (3587 + 31) % 256 = 34,
        // so about 0.133.
        probe[i] = float(((17 * i + 31 * (i / side)) % 256) / 255.0);
    }
    qint64 cpuTotal = 0;
    qint64 hardwareTotal = 0;
    for (int pass = 0; pass < 3; ++pass) {
        qint64 start = clock_();
        const std::vector<float> expected = runFloat(*reference, probe, channels, side, method);
        const qint64 cpuTime = clock_() - start;
        start = clock_();
        const std::vector<float> actual = runFloat(*hardwareSession_, probe, channels, side, method);
        const qint64 hardwareTime = clock_() - start;
        // The first pass is checked for agreement but not timed, which keeps one-off warm-up costs
        // out of the totals.
        if (pass > 0) {
            cpuTotal += cpuTime;
            hardwareTotal += hardwareTime;
        }
        if (!outputsAgree(actual, expected)) {
            throw StateError(QStringLiteral("hardware_output_mismatch"));
        }
    }
    // The hardware must save more than 5%: against 200 ms on the CPU, 195 ms is rejected and 185
    // ms accepted.
    if (double(hardwareTotal) >= 0.95 * double(cpuTotal)) {
        throw StateError(QStringLiteral("hardware_slower_than_cpu"));
    }
    backend_ = hardwareProviderName();
    clearInFlight();
}

void ImageEnhancementEngine::writeRunningMarker(const QString& phase)
{
    markers_.writeRunning(phase);
}

void ImageEnhancementEngine::disable(const QString& reason)
{
    fallbackReason_ = reason;
    backend_ = QStringLiteral("CPU");
    debugLog(QStringLiteral("IMAGE_ENHANCEMENT hardware disabled: ") + reason);
    // The verdict is stored before the session is closed, so it is already on disk if the driver
    // crashes during the release. A failed write is only logged; the hardware still stays off for
    // the loaded method.
    try {
        markers_.writeDisabled(reason);
    } catch (const TarvoError& e) {
        debugLog(QStringLiteral("IMAGE_ENHANCEMENT cannot persist hardware failure: ") + e.toString());
    }
    // Moving the session out leaves the member empty even if close() throws, and destroys the
    // session before the running marker is removed.
    if (auto hardware = std::move(hardwareSession_)) {
        try {
            hardware->close();
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("IMAGE_ENHANCEMENT hardware release failed: ") + enhancementErrorMessage(e));
        }
    }
    clearInFlight();
}

void ImageEnhancementEngine::clearInFlight()
{
    if (!markers_.removeRunning()) {
        throw FileSystemError(QStringLiteral("Cannot remove the enhancement marker"), markers_.running());
    }
}

// Resetting method_ makes the next job load its sessions anew. backend_ and fallbackReason_ keep
// their last values until then.
void ImageEnhancementEngine::close()
{
    auto hardware = std::move(hardwareSession_);
    auto cpu = std::move(cpuSession_);
    method_.reset();
    if (hardware) {
        writeRunningMarker(QStringLiteral("closing"));
    }
    // The hardware's error is held back so that the CPU session is still closed before it is
    // rethrown.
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
    if (failure) {
        std::rethrow_exception(failure); // the running marker stays
    }
    clearInFlight();
    markers_ = {};
}
