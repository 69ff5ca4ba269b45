/*
 * Replaces what surrounds the speech engines in tests: settings live in memory, playback is
 * recorded instead of heard, engine callbacks become counters, and cloud requests go to a test
 * server named by environment variables. A test hands these to the code it examines, drives that
 * code, then reads the public fields or the server's log. Tests that talk to the server put the
 * skip macro first, since without the variable there is no address to call.
 */
#pragma once

#include "app/service/network_tools.h"
#include "app/service/reader_tts_audio_player.h"
#include "app/service/reader_tts_engine.h"
#include "app/service/reader_tts_settings_store.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

// Settings and secure values in memory, kept apart so a test sees where each went.
class MemoryTtsStore : public ReaderTtsSettingsStore {
public:
    QHash<QString, QString> preferences;
    QHash<QString, QString> secure;
    QCoro::Task<QString> getData(QString key, QString defaultValue) override
    {
        // The default comes back only for an absent key; a stored empty string is returned as it
        // is.
        co_return preferences.value(key, defaultValue);
    }
    QCoro::Task<> putData(QString key, QString value) override
    {
        preferences.insert(key, value);
        co_return;
    }
    QCoro::Task<QString> getSecureData(QString key, QString defaultValue) override
    {
        co_return secure.value(key, defaultValue);
    }
    QCoro::Task<> putSecureData(QString key, QString value) override
    {
        secure.insert(key, value);
        co_return;
    }
};

// Plays nothing: keeps what it was given; a test ends a chunk with `finish`.
class RecordingTtsPlayer : public ReaderTtsAudioPlayer {
public:
    struct Played {
        QString path;
        QByteArray bytes;
        double speed = 0;
    };
    QList<Played> played;
    QString file;
    double speed = 1.0;
    int stops = 0;
    bool playing = false;

    void setFile(const QString& path) override { file = path; }
    void setSpeed(double value) override { speed = value; }
    void play() override
    {
        // The file is read now, so the record keeps its bytes even if the path is later rewritten
        // or deleted. A path that cannot be opened is recorded with empty bytes.
        QFile source(file);
        source.open(QIODevice::ReadOnly);
        played.append({file, source.readAll(), speed});
        playing = true;
    }
    void pause() override { playing = false; }
    void stop() override
    {
        // Counts every call, also one made while nothing plays, and does not emit completed().
        ++stops;
        playing = false;
    }
    void finish()
    {
        // Cleared before the signal: a directly connected slot may call play() for the next chunk,
        // and clearing afterwards would undo its playing = true.
        playing = false;
        emit completed();
    }
};

// What the engine callbacks reported.
struct TtsEvents {
    int starts = 0;
    int completes = 0;
    int cancels = 0;
    QStringList errors;

    ReaderTtsCallbacks callbacks()
    {
        // The lambdas hold this object's address, so it has to stay in place and outlive whatever
        // may still call them.
        ReaderTtsCallbacks result;
        result.onStart = [this] { ++starts; };
        result.onComplete = [this] { ++completes; };
        result.onCancel = [this] { ++cancels; };
        result.onError = [this](std::exception_ptr error) { errors.append(errorText(error)); };
        return result;
    }
};

// The speech clouds' stand-in of scripts/services/speech-cloud.sh.
class SpeechCloud {
public:
    static bool available() { return !qEnvironmentVariableIsEmpty("TARVO_TEST_SPEECH_CLOUD"); }
    static QString base() { return qEnvironmentVariable("TARVO_TEST_SPEECH_CLOUD"); }
    static QSslConfiguration trusting()
    {
        QFile file(qEnvironmentVariable("TARVO_TEST_SPEECH_CLOUD_CA"));
        file.open(QIODevice::ReadOnly);
        // The authority is added to a copy of the default configuration, so what the rest of the
        // process trusts is unchanged.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
        return configuration;
    }
    static HttpRequestPolicy policy()
    {
        HttpRequestPolicy result;
        result.tlsConfiguration = trusting();
        return result;
    }
    static void reset()
    {
        runTask(NetworkTools::sendRequest("POST", base() + QStringLiteral("/__reset"), {}, {}, policy()));
    }
    static void release()
    {
        runTask(NetworkTools::sendRequest("POST", base() + QStringLiteral("/__release"), {}, {}, policy()));
    }
    static QJsonObject state()
    {
        // Each call fetches the log anew. A body that is no JSON object gives an empty object, so
        // requests() is then empty and held() is 0.
        const HttpResponse response = runTask(NetworkTools::getRequest(base() + QStringLiteral("/__log"), {}, policy()));
        return QJsonDocument::fromJson(response.body).object();
    }
    // The requests to one path, in order.
    static QList<QJsonObject> requests(const QString& path)
    {
        QList<QJsonObject> result;
        for (const QJsonValue& entry : state().value(QStringLiteral("requests")).toArray()) {
            if (entry.toObject().value(QStringLiteral("path")).toString() == path) {
                result.append(entry.toObject());
            }
        }
        return result;
    }
    static int held() { return state().value(QStringLiteral("held")).toInt(); }
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a void test body
// or SetUp(); in a helper it would leave only the helper.
#define SKIP_WITHOUT_SPEECH_CLOUD()                                                                             \
    if (!SpeechCloud::available()) {                                                                            \
        GTEST_SKIP() << "no speech cloud stand-in (scripts/test-services.sh starts it)";                        \
    }
