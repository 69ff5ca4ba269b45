#pragma once

// The cloud stand-ins (scripts/services/cloud-standins.sh) for a benchmark's whole run,
// and the traffic their log records.

#include "tests/app/service/cloud/cloud_standins.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <string>

// The stand-ins for the whole run; their address goes where the test client looks.
struct Standins {
    QTemporaryDir state;
    std::string error;

    // What the service script printed for "start" or "stop".
    QString script(const QString& action) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARVO_SERVICE_STATE"), state.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("bash"),
                      {QStringLiteral(TARVO_TEST_FIXTURES "/../../scripts/services/cloud-standins.sh"), action});
        process.waitForFinished(-1);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    Standins()
    {
        static const QRegularExpression line(QStringLiteral(R"(^export (\w+)=(.*)$)"));
        for (const QString& text : script(QStringLiteral("start")).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch()) {
                qputenv(match.captured(1).toUtf8().constData(), match.captured(2).toUtf8());
            }
        }
        if (!CloudStandins::available()) {
            error = "the cloud stand-ins did not start (python3 and openssl are needed)";
        }
    }
    ~Standins() { script(QStringLiteral("stop")); }
};

inline Standins& standins()
{
    static Standins instance;
    return instance;
}

// Requests the stand-ins answered, the bytes they sent and the request bodies' bytes.
struct Traffic {
    int requests = 0;
    double bytes = 0;
    double sent = 0;
};

inline Traffic trafficSinceReset()
{
    Traffic traffic;
    for (const QJsonObject& entry : CloudStandins::log()) {
        ++traffic.requests;
        traffic.bytes += entry.value(QStringLiteral("response_bytes")).toDouble();
        traffic.sent += entry.value(QStringLiteral("length")).toDouble();
    }
    return traffic;
}
