/*
 * Gives the enhancement tests their models, their images and sessions that can be steered. The
 * models come from a Python script and shift the image by a known offset, so firstShiftMismatch
 * can tell from the pixels which model produced them. ScriptedSession answers without a model,
 * while ObservedSession wraps a real one and moves a clock by a fixed cost. FakeHardwareFactory
 * builds on the latter to play a hardware device with a chosen speed and fault, so timing
 * decisions do not depend on the machine.
 */
#pragma once

#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/enhancement_session.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

// The three stand-in models, made once per test process by make_test_models.py.
inline QString testModelFolder()
{
    // Statics of an inline function are shared by the whole program, so test files linked together
    // use one folder. It is deleted when the process ends.
    static QTemporaryDir folder;
    static bool made = false;
    if (!made) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TARVO_SOURCE_DIR "/tests/app/service/image_enhancement/make_test_models.py"),
                      folder.path()});
        // False also covers a script that could not start or ran past two minutes.
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            throw std::runtime_error("make_test_models.py failed: " + python.readAllStandardError().toStdString());
        }
        // Set only after success, so a call after a failure runs the script again.
        made = true;
    }
    return folder.path();
}

inline QString testModel(const char* name)
{
    return testModelFolder() + QLatin1Char('/') + QLatin1String(name);
}

// Straight RGBA of a seeded noise, so a misplaced pixel shows.
inline QByteArray noiseImage(int width, int height, quint32 seed, bool opaque = false, bool grey = false)
{
    QRandomGenerator random(seed);
    QByteArray pixels(qsizetype(width) * height * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < pixels.size(); i += 4) {
        // Drawn for coloured pixels too, while grey and opaque skip later draws. The same seed
        // therefore gives other bytes once a flag changes.
        const auto value = static_cast<char>(random.bounded(256));
        for (int c = 0; c < 3; ++c) {
            pixels[i + c] = grey ? value : static_cast<char>(random.bounded(256));
        }
        pixels[i + 3] = opaque ? char(255) : static_cast<char>(random.bounded(256));
    }
    return pixels;
}

// Channel c of the source pixel the stand-in models put at output (2x, 2y) ... (2x+1, 2y+1):
// every model moves the image by a fixed offset, the edges repeated.
inline uchar shiftedSource(const QByteArray& pixels, int width, int height, int x, int y, int dx, int dy, int c)
{
    // Clamping repeats the edge: with dx -7, x 10 reads column 3 and x 2 reads column 0.
    const int sx = std::clamp(x + dx, 0, width - 1);
    const int sy = std::clamp(y + dy, 0, height - 1);
    return static_cast<uchar>(pixels[(qsizetype(sy) * width + sx) * 4 + c]);
}

// Counts the first mismatch of channels [first, last] against the shifted source.
inline QString firstShiftMismatch(const QByteArray& out, const QByteArray& source, int width, int height, int dx,
                                  int dy, int first, int last)
{
    // Stops at the first difference and returns it as text; an empty string means all compared
    // channels match. Passing last = 2 leaves alpha out.
    for (int y = 0; y < 2 * height; ++y) {
        for (int x = 0; x < 2 * width; ++x) {
            for (int c = first; c <= last; ++c) {
                // The output is twice as wide, so its rows are 2 * width pixels long.
                const auto got = static_cast<uchar>(out[(qsizetype(y) * 2 * width + x) * 4 + c]);
                const uchar want = shiftedSource(source, width, height, x / 2, y / 2, dx, dy, c);
                if (got != want) {
                    return QStringLiteral("(%1,%2) channel %3: %4, expected %5").arg(x).arg(y).arg(c).arg(got).arg(want);
                }
            }
        }
    }
    return QString();
}

// A session whose answer the test writes.
class ScriptedSession : public EnhancementSession {
public:
    using Answer = std::function<EnhancementTensor(const EnhancementTensor& input)>;
    explicit ScriptedSession(Answer answer) : answer_(std::move(answer)) {}
    EnhancementTensor run(const QString&, const EnhancementTensor& input, const QString&) override
    {
        // Counted before the answer, so a run that blocks or throws is counted too.
        ++runs;
        return answer_(input);
    }
    int runs = 0;

private:
    Answer answer_;
};

inline EnhancementTensor floatTensor(size_t count, float value)
{
    EnhancementTensor t;
    t.shape = {1, static_cast<int64_t>(count)};
    t.floats.assign(count, value);
    return t;
}

// Wraps a real session: records the input shapes, moves a test clock, may change answers.
class ObservedSession : public EnhancementSession {
public:
    using Change = std::function<void(EnhancementTensor& out, int run)>;
    // Takes over the inner session but only borrows the clock, which must outlive this object and
    // may be null.
    ObservedSession(std::unique_ptr<EnhancementSession> inner, std::atomic<qint64>* clock, qint64 cost, Change change)
        : inner_(std::move(inner)), clock_(clock), cost_(cost), change_(std::move(change))
    {
    }
    EnhancementTensor run(const QString& name, const EnhancementTensor& input, const QString& output) override
    {
        // Recorded before the inner run, so the size of this list is also the run number, starting
        // at 1.
        shapes.push_back(input.shape);
        EnhancementTensor out = inner_->run(name, input, output);
        // The clock moves by the cost alone, so real run time has no effect on what the engine
        // measures.
        if (clock_) {
            *clock_ += cost_;
        }
        // Comes last and edits the real output in place, so a test can spoil a single value or a
        // single run.
        if (change_) {
            change_(out, static_cast<int>(shapes.size()));
        }
        return out;
    }
    void close() override
    {
        ++closes;
        inner_->close();
    }
    std::vector<std::vector<int64_t>> shapes;
    int closes = 0;

private:
    std::unique_ptr<EnhancementSession> inner_;
    std::atomic<qint64>* clock_;
    qint64 cost_;
    Change change_;
};

// Real CPU sessions of the stand-in models; the "hardware" is the same model with a
// chosen speed and a chosen fault, on a clock the test owns.
class FakeHardwareFactory : public EnhancementSessionFactory {
public:
    bool offersHardware = true;
    qint64 cpuCost = 100;
    qint64 hardwareCost = 50;
    // Looked up at each hardware run, so a new value also affects sessions that already exist.
    ObservedSession::Change hardwareChange;
    bool hardwareCreateThrows = false;
    std::atomic<qint64> clock{0};
    // Adds up the runs of all hardware sessions, while the run number given to a change starts
    // again at 1 in each session.
    int hardwareRuns() const { return hardwareRunCount; }

    QStringList availableProviders() override
    {
        return offersHardware ? QStringList{QStringLiteral("CPU"), hardwareProviderName()} : QStringList{QStringLiteral("CPU")};
    }
    std::unique_ptr<EnhancementSession> create(const QString& path, EnhancementProvider provider, int intra,
                                               int inter) override
    {
        // Thrown before a real session is made; the text is what the engine should report as its
        // reason.
        if (provider == EnhancementProvider::hardware && hardwareCreateThrows) {
            throw std::runtime_error("device lost");
        }
        // Always a CPU session, even for the hardware, so both give equal numbers for the same
        // model file unless hardwareChange interferes.
        auto inner = real.create(path, EnhancementProvider::cpu, intra, inter);
        const bool hardware = provider == EnhancementProvider::hardware;
        // The change holds this factory, and the session holds the address of its clock, so the
        // factory must outlive the sessions it made.
        auto change = hardware ? ObservedSession::Change([this](EnhancementTensor& out, int run) {
            ++hardwareRunCount;
            if (hardwareChange) {
                hardwareChange(out, run);
            }
        })
                               : ObservedSession::Change();
        return std::make_unique<ObservedSession>(std::move(inner), &clock, hardware ? hardwareCost : cpuCost,
                                                 std::move(change));
    }

private:
    DnnEnhancementSessionFactory real;
    int hardwareRunCount = 0;
};
