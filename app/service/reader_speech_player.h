#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

enum class ReaderSpeechPhase { preparing, speaking, paused, stopped, completed, failed };

// Reads sentences of one publication aloud. This base has no engine behind it: it only
// keeps its phase, so pausing and stopping are immediate; engines queue them on their
// own chain.
class ReaderSpeechPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    ReaderSpeechPhase phase() const { return phase_; }
    bool isSpeaking() const { return phase_ == ReaderSpeechPhase::speaking; }

    virtual QCoro::Task<> pause();
    virtual QCoro::Task<> stop();

signals:
    void phaseChanged(ReaderSpeechPhase phase);

protected:
    void setPhase(ReaderSpeechPhase phase);

private:
    ReaderSpeechPhase phase_ = ReaderSpeechPhase::stopped;
};
