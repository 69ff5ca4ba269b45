#pragma once

// bench/delay_proxy.py in front of a server on 127.0.0.1: every request pays the script's
// 50 ms, as over a slow link. Stopped with its owner.
#include <QProcess>
#include <QString>

#include <string>

struct DelayProxy {
    QProcess process;
    QString base; // "http://127.0.0.1:PORT/" once it runs
    std::string error;

    // In front of the server at `serverBase` ("http://127.0.0.1:PORT/...").
    void start(const QString& serverBase)
    {
        const QString port = serverBase.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0);
        process.start(QStringLiteral("python3"), {QStringLiteral(TARVO_TEST_FIXTURES "/../../bench/delay_proxy.py"), port});
        if (!process.waitForReadyRead(30000)) {
            error = "the delay proxy did not start";
            return;
        }
        base = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(process.readLine()).trimmed());
    }
    ~DelayProxy()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};
