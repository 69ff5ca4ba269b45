#pragma once

#include "app/service/image_enhancement/bubble_detection_decoder.h"
#include "app/service/image_enhancement/enhancement_cancel_test.h"
#include "app/service/image_enhancement/enhancement_session.h"
#include "app/service/image_enhancement/hardware_probe_markers.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The bubble model, copied out of the assets into "bubble_detection_v1" in the support
// folder under its SHA-256 name. No model ships with the app: without the asset (or its
// ".sha256" beside it) bubble zoom stays off and says which file is missing.
struct BubbleModelFile {
    QString path;
    QString directory; // the probe's marker files live here too

    static constexpr const char* kAsset = "assets/models/bubbles/fast_1024.onnx";

    // One preparation per process, shared by concurrent callers; a failed one is
    // forgotten. Fails with "Bubble model missing: <asset>", "Bubble model checksum
    // mismatch" or a file error.
    static QCoro::Task<BubbleModelFile> prepare();
    // The asset when it (or its digest file) cannot be found.
    static std::optional<QString> missingAsset();
    static QString modelDirectory();
    static void forgetPrepared(); // tests

    QVariantMap toMessage() const;
    static BubbleModelFile fromMessage(const QVariantMap& message);
};

// Runs the bubble model on the bubble worker thread, one page at a time. Sessions stay
// loaded between pages. The hardware target (OpenCL) is used only once a probe on the
// first page has shown it finds the CPU's bubbles faster; a verdict against it, or a
// crash inside it, is kept in marker files and never retried for that model and system.
class BubbleDetectionEngine {
public:
    using Clock = hardware_probe::Clock;

    struct Options {
        std::shared_ptr<EnhancementSessionFactory> factory; // none: OpenCV DNN
        Clock clock;                                        // none: a steady clock
        QString systemVersion;                              // empty: this system's
    };

    BubbleDetectionEngine();
    explicit BubbleDetectionEngine(Options options);
    ~BubbleDetectionEngine();

    // Straight RGBA of the analysed image; none when cancelled. "Invalid bubble RGBA
    // dimensions" for a buffer that does not match the size.
    std::optional<QList<BubbleRegion>> detect(const BubbleModelFile& model, const QByteArray& pixels, int width,
                                              int height, const EnhancementCancelTest& isCancelled);
    // The model's 1 x 1024 x 768 x 1 input: the letterboxed grey image over white,
    // normalised as (grey / 255 - 0.449) / 0.226.
    static std::vector<float> preprocess(const QByteArray& pixels, int width, int height);
    static QString probeKey(const QString& modelPath, const QString& systemVersion);
    void close();

    const QString& backend() const { return backend_; }
    const std::optional<QString>& fallback() const { return fallback_; }
    bool hardwareVerified() const { return hardwareVerified_; }

private:
    void initialize(const BubbleModelFile& model);
    QList<BubbleRegion> run(EnhancementSession& session, const std::vector<float>& input, int width, int height);
    void disable(const QString& reason);
    void clearRunning();

    std::shared_ptr<EnhancementSessionFactory> factory_;
    Clock clock_;
    QString systemVersion_;
    QString modelPath_;
    std::unique_ptr<EnhancementSession> cpuSession_;
    std::unique_ptr<EnhancementSession> hardwareSession_;
    bool hardwareVerified_ = false;
    bool initialized_ = false;
    HardwareProbeMarkers markers_;
    QString backend_ = QStringLiteral("CPU");
    std::optional<QString> fallback_;
};
