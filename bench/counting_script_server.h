#pragma once

// A stand-in server of bench/ for a benchmark's whole run: a Python script that writes
// its loopback port to the file given by --port-file and answers /__count with the
// requests it has served so far.

#include "tests/support/async_test.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

class CountingScriptServer {
public:
    // `script` is a file name in bench/.
    explicit CountingScriptServer(const QString& script)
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
    ~CountingScriptServer()
    {
        process_.kill();
        process_.waitForFinished();
    }
    CountingScriptServer(const CountingScriptServer&) = delete;
    CountingScriptServer& operator=(const CountingScriptServer&) = delete;

    // Empty when the script did not start.
    const QString& base() const { return base_; }
    // Requests served so far; the count requests themselves are not counted.
    int requests() const
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "--noproxy", "*", base_ + QStringLiteral("/__count")});
        curl.waitForFinished();
        return curl.readAllStandardOutput().toInt();
    }

private:
    QTemporaryDir folder_;
    QString portFile_;
    QProcess process_;
    QString base_;
};
