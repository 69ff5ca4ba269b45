#include "app/service/image_enhancement/dnn_enhancement_session.h"

#include "app/service/image_enhancement/onnx_clip_rewrite.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>

#include <mutex>

int enhancementIntraOpThreads()
{
    return QThread::idealThreadCount() < 4 ? 1 : 2;
}

namespace {

class DnnEnhancementSession : public EnhancementSession {
public:
    DnnEnhancementSession(cv::dnn::Net net) : net_(std::move(net)) {}

    EnhancementTensor run(const QString& inputName, const EnhancementTensor& input, const QString& outputName) override
    {
        if (net_.empty()) {
            throw StateError(QStringLiteral("Enhancement session closed"));
        }
        std::vector<int> shape(input.shape.begin(), input.shape.end());
        size_t count = 1;
        for (int d : shape) {
            count *= static_cast<size_t>(d);
        }
        if (count != input.size()) {
            throw ArgumentError(QStringLiteral("Invalid enhancement tensor"));
        }
        // The network computes in float; an 8-bit input is widened here, which is what the
        // model's own Cast would do.
        cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F);
        auto* target = blob.ptr<float>();
        if (input.type == EnhancementTensor::Type::uint8) {
            for (size_t i = 0; i < count; ++i) {
                target[i] = input.bytes[i];
            }
        } else {
            std::copy(input.floats.begin(), input.floats.end(), target);
        }
        try {
            net_.setInput(blob, inputName.toStdString());
            cv::Mat out = net_.forward(outputName.toStdString());
            if (out.depth() != CV_32F || !out.isContinuous()) {
                out.convertTo(out, CV_32F);
                out = out.clone();
            }
            EnhancementTensor result;
            result.type = EnhancementTensor::Type::float32;
            for (int i = 0; i < out.dims; ++i) {
                result.shape.push_back(out.size[i]);
            }
            const auto* values = out.ptr<float>();
            result.floats.assign(values, values + out.total());
            return result;
        } catch (const cv::Exception& e) {
            throw FormatError(QStringLiteral("Enhancement inference failed: %1").arg(QString::fromStdString(e.msg)));
        }
    }

    void close() override { net_ = cv::dnn::Net(); }

private:
    cv::dnn::Net net_;
};

} // namespace

DnnEnhancementSessionFactory::DnnEnhancementSessionFactory()
{
    static std::once_flag threads;
    std::call_once(threads, [] { cv::setNumThreads(enhancementIntraOpThreads()); });
}

QStringList DnnEnhancementSessionFactory::availableProviders()
{
    QStringList providers{QStringLiteral("CPU")};
    if (cv::ocl::haveOpenCL()) {
        providers.append(hardwareProviderName());
    }
    return providers;
}

std::unique_ptr<EnhancementSession> DnnEnhancementSessionFactory::create(const QString& modelPath,
                                                                         EnhancementProvider provider,
                                                                         int /*intraOpThreads*/, int /*interOpThreads*/)
{
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormatError(QStringLiteral("Cannot open enhancement model: %1").arg(file.errorString()), modelPath);
    }
    const QByteArray model = rewriteOnnxClipBounds(file.readAll());
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(model.constData(), static_cast<size_t>(model.size()));
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(provider == EnhancementProvider::hardware ? cv::dnn::DNN_TARGET_OPENCL
                                                                          : cv::dnn::DNN_TARGET_CPU);
        return std::make_unique<DnnEnhancementSession>(std::move(net));
    } catch (const cv::Exception& e) {
        throw FormatError(QStringLiteral("Cannot load enhancement model: %1").arg(QString::fromStdString(e.msg)), modelPath);
    }
}
