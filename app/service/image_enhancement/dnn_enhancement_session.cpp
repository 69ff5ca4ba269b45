/*
 * Runs enhancement models through OpenCV DNN, which is reached only by a table of functions from a
 * module loaded at run time. The factory reads a model file, rewrites its clip bounds, has the
 * module build a network and wraps that in a session. Each session then checks a tensor, runs it
 * and returns float output. Errors the module reports as text become exceptions here.
 */
#include "app/service/image_enhancement/dnn_enhancement_session.h"

#include "app/service/image_enhancement/onnx_clip_rewrite.h"
#include "app/service/image_enhancement/opencv_dnn_module.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <dlfcn.h>

#include <mutex>

// One thread on machines with up to three hardware threads and two from four upwards.
int enhancementIntraOpThreads()
{
    return QThread::idealThreadCount() < 4 ? 1 : 2;
}

namespace {

constexpr char kModuleName[] = "libtarvo_opencv_dnn.so";

// Loads the module once per process, beside the program or where the build put it; a failed
// load is tried again on the next model. Never unloaded: OpenCV keeps process-wide state.
// OpenCV's thread count is process-wide too, so the first load sets it.
const OpenCvDnnApi* openCvDnn(QString* failure)
{
    // The lock covers the whole load, so two threads asking at once cannot both open the module
    // and set its thread count.
    static std::mutex lock;
    static const OpenCvDnnApi* loaded = nullptr;
    const std::lock_guard<std::mutex> guard(lock);
    if (loaded) {
        return loaded;
    }
    QStringList candidates;
    // applicationDirPath needs an application object, so without one only the build's path is
    // tried.
    if (QCoreApplication::instance()) {
        candidates.append(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kModuleName));
    }
    candidates.append(QStringLiteral(TARVO_OPENCV_DNN_MODULE));
    QStringList errors;
    for (const QString& candidate : std::as_const(candidates)) {
        // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be
        // tried, and not later in a call. RTLD_LOCAL keeps the module's symbols from serving
        // libraries loaded afterwards.
        void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror describes the most recent failure, so it is read before the next dl call.
            errors.append(QString::fromLocal8Bit(dlerror()));
            continue;
        }
        // A library that opens but lacks the entry symbol is closed again, and the search goes on.
        const auto entry = reinterpret_cast<decltype(&tarvoOpenCvDnnApi)>(dlsym(handle, TARVO_OPENCV_DNN_API_SYMBOL));
        if (!entry) {
            errors.append(candidate + QStringLiteral(": no " TARVO_OPENCV_DNN_API_SYMBOL));
            dlclose(handle);
            continue;
        }
        loaded = entry();
        loaded->setThreads(enhancementIntraOpThreads());
        return loaded;
    }
    *failure = QStringLiteral("Cannot load the OpenCV DNN module: ") + errors.join(QStringLiteral("; "));
    return nullptr;
}

// For callers that cannot go on without the module: the collected load errors become a FormatError
// that names the model.
const OpenCvDnnApi& requireOpenCvDnn(const QString& modelPath)
{
    QString failure;
    const OpenCvDnnApi* api = openCvDnn(&failure);
    if (!api) {
        throw FormatError(failure, modelPath);
    }
    return *api;
}

// Owns one loaded network. The pointer doubles as the open flag: close() empties it, after which
// run throws, and closing again has no effect.
class DnnEnhancementSession : public EnhancementSession {
public:
    explicit DnnEnhancementSession(std::unique_ptr<OpenCvDnnNet> net) : net_(std::move(net)) {}

    EnhancementTensor run(const QString& inputName, const EnhancementTensor& input, const QString& outputName) override
    {
        if (!net_) {
            throw StateError(QStringLiteral("Enhancement session closed"));
        }
        std::vector<int> shape(input.shape.begin(), input.shape.end());
        // The product of the dimensions must equal the number of values, for instance 1 x 1024 x
        // 768 x 1 = 786432. The network gets only a bare pointer and the shape, so a mismatch
        // could make it read past the buffer.
        size_t count = 1;
        for (int d : shape) {
            count *= static_cast<size_t>(d);
        }
        if (count != input.size()) {
            throw ArgumentError(QStringLiteral("Invalid enhancement tensor"));
        }
        // The network computes in float; an 8-bit input is widened here, which is what the
        // model's own Cast would do.
        std::vector<float> widened;
        if (input.type == EnhancementTensor::Type::uint8) {
            widened.assign(input.bytes.begin(), input.bytes.end());
        }
        // May point into widened, which therefore has to live until net_->run returns.
        const float* values = input.type == EnhancementTensor::Type::uint8 ? widened.data() : input.floats.data();
        EnhancementTensor result;
        result.type = EnhancementTensor::Type::float32;
        std::vector<int> outputShape;
        const std::string error =
            net_->run(inputName.toStdString(), shape, values, outputName.toStdString(), outputShape, result.floats);
        if (!error.empty()) {
            throw FormatError(QStringLiteral("Enhancement inference failed: %1").arg(QString::fromStdString(error)));
        }
        result.shape.assign(outputShape.begin(), outputShape.end());
        return result;
    }

    void close() override { net_.reset(); }

private:
    std::unique_ptr<OpenCvDnnNet> net_;
};

} // namespace

DnnEnhancementSessionFactory::DnnEnhancementSessionFactory() = default;

// A module that fails to load is not an error here: the reason is dropped and only the CPU is
// listed.
QStringList DnnEnhancementSessionFactory::availableProviders()
{
    QStringList providers{QStringLiteral("CPU")};
    QString failure;
    if (const OpenCvDnnApi* api = openCvDnn(&failure); api && api->haveOpenCl()) {
        providers.append(hardwareProviderName());
    }
    return providers;
}

// The thread arguments are ignored because OpenCV's thread count belongs to the whole process and
// was set when the module loaded. The file is opened before the module, so an unreadable model is
// reported as such even if the module is absent too.
std::unique_ptr<EnhancementSession> DnnEnhancementSessionFactory::create(const QString& modelPath,
                                                                         EnhancementProvider provider,
                                                                         int /*intraOpThreads*/, int /*interOpThreads*/)
{
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormatError(QStringLiteral("Cannot open enhancement model: %1").arg(file.errorString()), modelPath);
    }
    const OpenCvDnnApi& api = requireOpenCvDnn(modelPath);
    // The rewritten bytes stay in a local so that the pointer given to load is valid for the whole
    // call.
    const QByteArray model = rewriteOnnxClipBounds(file.readAll());
    std::string error;
    std::unique_ptr<OpenCvDnnNet> net(api.load(model.constData(), static_cast<size_t>(model.size()),
                                               provider == EnhancementProvider::hardware, &error));
    // load signals failure with a null network and puts the reason in error.
    if (!net) {
        throw FormatError(QStringLiteral("Cannot load enhancement model: %1").arg(QString::fromStdString(error)), modelPath);
    }
    return std::make_unique<DnnEnhancementSession>(std::move(net));
}
