#pragma once

#include "app/service/image_enhancement/enhancement_cancel_test.h"
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/enhancement_session.h"
#include "app/service/image_enhancement/hardware_probe_markers.h"
#include "app/model/image_enhancement_method.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Runs the enhancement models on the worker thread, one job at a time. Keeps one method's
// sessions loaded between jobs and uses the hardware only once a probe has shown it gives
// the CPU's numbers faster. Marker files survive a crash inside the hardware driver: a
// phase marker left behind disables the hardware for that model and system for good.
class ImageEnhancementEngine {
public:
    // The probe's timings are taken with it.
    using Clock = hardware_probe::Clock;

    struct Options {
        std::shared_ptr<EnhancementSessionFactory> factory; // none: OpenCV DNN
        Clock clock;                                        // none: a steady clock
        QString systemVersion;                              // empty: this system's
    };

    ImageEnhancementEngine();
    explicit ImageEnhancementEngine(Options options);
    ~ImageEnhancementEngine();

    // Straight RGBA w x h in, 2w x 2h straight RGBA out; none when cancelled.
    std::optional<QByteArray> upscale(ImageEnhancementMethod method, const EnhancementModelFiles& files,
                                      const QByteArray& pixels, int width, int height,
                                      const EnhancementCancelTest& isCancelled);
    void close();

    const QString& backend() const { return backend_; }
    const std::optional<QString>& fallbackReason() const { return fallbackReason_; }
    int sessionsCreated() const { return sessionsCreated_; }
    EnhancementSessionFactory& factory() { return *factory_; }

    // Within 8/255 everywhere and 1/255 on average, every value finite.
    static bool outputsAgree(const std::vector<float>& a, const std::vector<float>& b);
    // The file name stem of the two markers for a float model on this system.
    static QString probeKey(const QString& floatModelPath, const QString& systemVersion);

    // A float model over a whole image in fixed tiles (RGB waifu2x 128 + 7, ACNet luma
    // 192 + 9). With a reference path the first tile is checked against the CPU once.
    std::optional<QByteArray> floatUpscale(EnhancementSession& session, ImageEnhancementMethod method,
                                           const QByteArray& pixels, int width, int height,
                                           const EnhancementCancelTest& isCancelled,
                                           const std::optional<QString>& checkReference = std::nullopt);
    // One inference of a float model, its output checked for shape and range.
    static std::vector<float> runFloat(EnhancementSession& session, const std::vector<float>& input, int channels,
                                       int side, ImageEnhancementMethod method);

private:
    void initialize(ImageEnhancementMethod method, const EnhancementModelFiles& files);
    void probeHardware(ImageEnhancementMethod method, const EnhancementModelFiles& files);
    std::unique_ptr<EnhancementSession> session(const QString& path, EnhancementProvider provider);
    void disable(const QString& reason);
    void clearInFlight();
    void writeRunningMarker(const QString& phase);

    std::shared_ptr<EnhancementSessionFactory> factory_;
    Clock clock_;
    QString systemVersion_;
    std::optional<ImageEnhancementMethod> method_;
    std::unique_ptr<EnhancementSession> cpuSession_;
    std::unique_ptr<EnhancementSession> hardwareSession_;
    HardwareProbeMarkers markers_;
    bool verifyHardware_ = true;
    bool initialized_ = false;
    QString backend_ = QStringLiteral("CPU");
    std::optional<QString> fallbackReason_;
    int sessionsCreated_ = 0;
};
