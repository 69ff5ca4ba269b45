#pragma once

#include "app/service/image_enhancement/enhancement_session.h"

// Runs the ONNX models on OpenCV's DNN module, loaded on first use (opencv_dnn_module.h).
// The hardware provider is its OpenCL target.
class DnnEnhancementSessionFactory : public EnhancementSessionFactory {
public:
    DnnEnhancementSessionFactory();

    QStringList availableProviders() override;
    std::unique_ptr<EnhancementSession> create(const QString& modelPath, EnhancementProvider provider,
                                               int intraOpThreads, int interOpThreads) override;
};
