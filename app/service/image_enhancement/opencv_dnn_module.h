#pragma once

// What the OpenCV DNN module offers the app. OpenCV's DNN and core libraries pull in a dozen
// more (protobuf, LAPACK, BLAS...), which a program that links them maps and relocates at
// every start; the module holds every call into them and is loaded on the first model.
// Only standard types cross: the module and the app share the C++ runtime, not Qt.

#include <cstddef>
#include <string>
#include <vector>

class OpenCvDnnNet {
public:
    virtual ~OpenCvDnnNet() = default;
    // Runs `input` (float values of `shape`) through the net; an empty result, or OpenCV's message.
    virtual std::string run(const std::string& inputName, const std::vector<int>& shape, const float* input,
                            const std::string& outputName, std::vector<int>& outputShape,
                            std::vector<float>& output) = 0;
};

struct OpenCvDnnApi {
    void (*setThreads)(int count);
    bool (*haveOpenCl)();
    // The net of an ONNX model, or null with OpenCV's message in `error`.
    OpenCvDnnNet* (*load)(const char* model, size_t size, bool openCl, std::string* error);
};

#define TARVO_OPENCV_DNN_API_SYMBOL "tarvoOpenCvDnnApi"
extern "C" const OpenCvDnnApi* tarvoOpenCvDnnApi();
