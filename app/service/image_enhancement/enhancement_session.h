#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// One tensor in or out of a model: 8-bit or 32-bit float values, flat, with its shape.
struct EnhancementTensor {
    enum class Type { uint8, float32 };
    Type type = Type::float32;
    std::vector<int64_t> shape;
    std::vector<uint8_t> bytes;  // uint8
    std::vector<float> floats;   // float32

    size_t size() const { return type == Type::uint8 ? bytes.size() : floats.size(); }
};

// Where a session runs: the CPU, or the hardware target with the CPU behind it.
enum class EnhancementProvider { cpu, hardware };

// The hardware target's name in marker keys, metrics and fallback texts.
inline QString hardwareProviderName() { return QStringLiteral("OPENCL"); }

// A loaded model. Runs one input through it and gives one named output.
class EnhancementSession {
public:
    virtual ~EnhancementSession() = default;
    virtual EnhancementTensor run(const QString& inputName, const EnhancementTensor& input, const QString& outputName) = 0;
    // Releases the model; a session is not run after it.
    virtual void close() {}
};

// Makes sessions from model files; tests replace it to stand in for the hardware.
class EnhancementSessionFactory {
public:
    virtual ~EnhancementSessionFactory() = default;
    // The providers this machine offers ("CPU", and "OPENCL" when it has a device).
    virtual QStringList availableProviders() = 0;
    virtual std::unique_ptr<EnhancementSession> create(const QString& modelPath, EnhancementProvider provider,
                                                       int intraOpThreads, int interOpThreads) = 0;
};

// Intra-op threads of one session: 1 below 4 processors, else 2.
int enhancementIntraOpThreads();
