#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <utility>

// Records the speech sink while it lives; `seconds` is how long the sound in it lasts.
class SinkRecording {
public:
    SinkRecording() : path_(dir_.filePath(QString::fromUtf8("recording.wav")))
    {
        recorder_.start(QString::fromUtf8("parecord"), {QString::fromUtf8("--device=") + qEnvironmentVariable("TARVO_TEST_SPEECH_SINK") + QString::fromUtf8(".monitor"),
                                          QString::fromUtf8("--file-format=wav"), path_});
        recorder_.waitForStarted(60000);
        // A started parecord may not be connected yet, and speech begun before it is would
        // go unheard. The null sink's monitor gives samples even in silence, and parecord
        // writes them in blocks: the file growing past its header means it records.
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo(path_).size() <= 44 && recorder_.state() == QProcess::Running && waited.elapsed() < 60000) {
            QThread::msleep(5);
        }
    }
    ~SinkRecording() { finish(); }
    void finish()
    {
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.terminate();
            recorder_.waitForFinished(60000);
        }
    }
    // The sound once silence at both ends is cut away, and its loudness.
    std::pair<double, double> soundSecondsAndRms()
    {
        finish();
        const QString trimmed = dir_.filePath(QString::fromUtf8("trimmed.wav"));
        QProcess sox;
        sox.start(QString::fromUtf8("sox"), {path_, trimmed, QString::fromUtf8("silence"), QString::fromUtf8("1"), QString::fromUtf8("0.02"), QString::fromUtf8("1%"), QString::fromUtf8("reverse"),
                               QString::fromUtf8("silence"), QString::fromUtf8("1"), QString::fromUtf8("0.02"), QString::fromUtf8("1%"), QString::fromUtf8("reverse")});
        sox.waitForFinished(60000);
        QProcess stat;
        stat.start(QString::fromUtf8("sox"), {trimmed, QString::fromUtf8("-n"), QString::fromUtf8("stat")});
        stat.waitForFinished(60000);
        const QString report = QString::fromUtf8(stat.readAllStandardError());
        const auto value = [&report](const char* name) {
            const QRegularExpression line(QString::fromUtf8(name) + QString::fromUtf8(R"(:\s+([-0-9.e]+))"));
            return line.match(report).captured(1).toDouble();
        };
        return {value("Length \\(seconds\\)"), value("RMS\\s+amplitude")};
    }

private:
    QTemporaryDir dir_;
    QString path_;
    QProcess recorder_;
};
