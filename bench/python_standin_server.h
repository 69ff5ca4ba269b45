#pragma once

// A stand-in server of bench/ (a Python script on loopback that writes its port to a file
// and answers "/__count" with the requests it served), for the life of a benchmark.

#include "tests/support/async_test.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PythonStandinServer {
public:
    // `script`: the file name under bench/.
    explicit PythonStandinServer(const QString& script)
    {
        portFile_ = folder_.filePath(QStringLiteral("port"));
        process_.start(QStringLiteral("python3"), {QStringLiteral(TARVO_TEST_FIXTURES "/../../bench/") + script,
                                                   QStringLiteral("--port-file"), portFile_});
        processEventsUntil([this]() { return QFile::exists(portFile_) || process_.state() == QProcess::NotRunning; },
                           std::chrono::seconds(120));
        QFile file(portFile_);
        if (file.open(QIODevice::ReadOnly)) {
            base_ = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(file.readAll().trimmed());
        }
    }
    ~PythonStandinServer()
    {
        process_.kill();
        process_.waitForFinished();
    }
    PythonStandinServer(const PythonStandinServer&) = delete;
    PythonStandinServer& operator=(const PythonStandinServer&) = delete;

    // Empty when the server did not start.
    const QString& base() const { return base_; }
    // The requests served so far; asking is not counted.
    int requests() { return int(asked(QStringLiteral("/__count"))); }
    // The body bytes sent so far, where the server counts them (0 where it does not).
    qint64 bytesServed() { return asked(QStringLiteral("/__bytes")); }

private:
    qint64 asked(const QString& route)
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "--noproxy", "*", base_ + route});
        curl.waitForFinished();
        return curl.readAllStandardOutput().toLongLong();
    }

    QTemporaryDir folder_;
    QString portFile_;
    QProcess process_;
    QString base_;
};
