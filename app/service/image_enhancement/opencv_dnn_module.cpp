// The OpenCV DNN module: built as a library of its own and loaded by DnnEnhancementSessionFactory.
#include "app/service/image_enhancement/opencv_dnn_module.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>

namespace {

// Owns the OpenCV net and turns each cv::Exception into text, so that the caller needs no OpenCV
// type to handle a failure.
class Net : public OpenCvDnnNet {
public:
    explicit Net(cv::dnn::Net net) : net_(std::move(net)) {}

    std::string run(const std::string& inputName, const std::vector<int>& shape, const float* input,
                    const std::string& outputName, std::vector<int>& outputShape, std::vector<float>& output) override
    {
        try {
            // The caller's values stay in place until forward() is done with them.
            const cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F, const_cast<float*>(input));
            net_.setInput(blob, inputName);
            cv::Mat out = net_.forward(outputName);
            // The copy below reads total() floats in one run, so the output must be float and
            // without gaps between rows.
            if (out.depth() != CV_32F || !out.isContinuous()) {
                out.convertTo(out, CV_32F);
                out = out.clone();
            }
            outputShape.assign(out.size.p, out.size.p + out.dims);
            const auto* values = out.ptr<float>();
            output.assign(values, values + out.total());
            return {};
        } catch (const cv::Exception& e) {
            // An empty string means success to the caller, so an empty message has to be replaced.
            return e.msg.empty() ? std::string("OpenCV error") : e.msg;
        }
    }

private:
    cv::dnn::Net net_;
};

// The net is returned as a raw pointer that the caller owns; its virtual destructor lets it be
// deleted through OpenCvDnnNet.
OpenCvDnnNet* load(const char* model, size_t size, bool openCl, std::string* error)
{
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(model, size);
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(openCl ? cv::dnn::DNN_TARGET_OPENCL : cv::dnn::DNN_TARGET_CPU);
        return new Net(std::move(net));
    } catch (const cv::Exception& e) {
        *error = e.msg.empty() ? std::string("OpenCV error") : e.msg;
        return nullptr;
    }
}

const OpenCvDnnApi api{
    [](int count) { cv::setNumThreads(count); },
    [] { return cv::ocl::haveOpenCL(); },
    &load,
};

} // namespace

// C linkage keeps the name equal to TARVO_OPENCV_DNN_API_SYMBOL for a lookup by name, and the
// visibility attribute exports it even when the library hides its symbols by default.
extern "C" __attribute__((visibility("default"))) const OpenCvDnnApi* tarvoOpenCvDnnApi()
{
    return &api;
}
