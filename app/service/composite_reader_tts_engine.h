#pragma once

#include "app/service/reader_tts_engine.h"

#include <memory>

// The one engine the speech service speaks through: the system, Alibaba Cloud and Azure
// engines, one of them active (the system engine until another is selected). Selecting
// an engine stops the other two first, so at most one makes sound.
class CompositeReaderTtsEngine : public ReaderTtsEngine {
public:
    CompositeReaderTtsEngine();
    CompositeReaderTtsEngine(std::unique_ptr<ReaderTtsEngine> system, std::unique_ptr<ReaderTtsEngine> aliyun,
                             std::unique_ptr<ReaderTtsEngine> azure);
    ~CompositeReaderTtsEngine() override;

    // An unknown or empty id selects the system engine.
    QCoro::Task<> selectEngine(QString engineId);

    // One engine failing to start leaves the others working.
    QCoro::Task<> init(ReaderTtsCallbacks callbacks) override;
    QCoro::Task<> applySettings(ReaderTtsSettings settings) override;
    // System, Alibaba Cloud, Azure; an engine that fails to list itself is left out.
    QCoro::Task<QList<ReaderTtsEngineOption>> getEngines() override;
    QCoro::Task<QList<ReaderTtsVoice>> getVoices() override;
    QCoro::Task<> speak(QString text) override;
    QCoro::Task<> preload(QString text) override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    ReaderTtsEngine& systemEngine() { return *system_; }
    ReaderTtsEngine& aliyunEngine() { return *aliyun_; }
    ReaderTtsEngine& azureEngine() { return *azure_; }

private:
    ReaderTtsEngine& active() { return active_ ? *active_ : *system_; }

    std::unique_ptr<ReaderTtsEngine> system_;
    std::unique_ptr<ReaderTtsEngine> aliyun_;
    std::unique_ptr<ReaderTtsEngine> azure_;
    ReaderTtsEngine* active_ = nullptr;
};
