/*
 * Speaks text over a native speech channel and lists the voices that a speech facility reports; by
 * default one host object plays both parts. Settings are only stored when applied and are read at
 * each speak call, so a change takes effect with the next text. Disposal closes the channel side
 * before it stops the facility.
 */
#include "app/service/system_reader_tts_engine.h"

#include "platform/qt_speech_host.h"

#include <algorithm>

SystemReaderTtsEngine::SystemReaderTtsEngine() : SystemReaderTtsEngine(std::make_shared<QtSpeechHost>()) {}

SystemReaderTtsEngine::SystemReaderTtsEngine(const std::shared_ptr<QtSpeechHost>& host) : SystemReaderTtsEngine(host, host)
{
}

SystemReaderTtsEngine::SystemReaderTtsEngine(std::shared_ptr<SpeechSynthesisFacility> facility,
                                             std::shared_ptr<NativeSpeechChannel> channel)
    : facility_(std::move(facility)), speech_(std::move(channel))
{
}

SystemReaderTtsEngine::~SystemReaderTtsEngine() = default;

QCoro::Task<> SystemReaderTtsEngine::init(ReaderTtsCallbacks callbacks)
{
    // Only the first call's callbacks are taken; a later call does nothing.
    if (!initialized_) {
        speech_.initialize(std::move(callbacks));
        initialized_ = true;
    }
    co_return;
}

QCoro::Task<> SystemReaderTtsEngine::applySettings(ReaderTtsSettings settings)
{
    settings_ = std::move(settings);
    co_return;
}

QCoro::Task<QList<ReaderTtsEngineOption>> SystemReaderTtsEngine::getEngines()
{
    const QList<ReaderTtsEngineOption> options{ReaderTtsEngineOption{ReaderTtsEngineIds::system(), QString(), true}};
    co_return options;
}

QCoro::Task<QList<ReaderTtsVoice>> SystemReaderTtsEngine::getVoices()
{
    const QVariant answer = co_await facility_->getVoices();
    QList<ReaderTtsVoice> voices;
    // The answer is loosely typed: anything but a list gives no voices instead of an error, and
    // entries that are not maps are skipped.
    if (answer.typeId() != QMetaType::QVariantList) {
        co_return voices;
    }
    for (const QVariant& entry : answer.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap) {
            continue;
        }
        const QVariantMap map = entry.toMap();
        QMap<QString, QString> data;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // A value that has no text form becomes an empty string, so a name of that kind is
            // dropped by the check below.
            data.insert(it.key(), it.value().toString());
        }
        if (data.value(QStringLiteral("name")).isEmpty()) {
            continue;
        }
        voices.append(ReaderTtsVoice::fromEngineData(data));
    }
    std::sort(voices.begin(), voices.end(), [](const ReaderTtsVoice& a, const ReaderTtsVoice& b) {
        // Locale decides first: "de-DE" comes before "en-US" whatever the names are. The
        // comparison is by character code, so upper case sorts before lower case.
        if (a.locale != b.locale) {
            return a.locale < b.locale;
        }
        return a.name < b.name;
    });
    co_return voices;
}

QCoro::Task<> SystemReaderTtsEngine::speak(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    // Before any settings arrive, the rate is 0.5 and no voice is passed on.
    const double rate = settings_ ? settings_->speechRate : 0.5;
    std::optional<QMap<QString, QString>> voice;
    if (settings_ && settings_->voice) {
        voice = settings_->voice->engineData();
    }
    co_await speech_.speak(trimmed, std::move(voice), rate);
}

QCoro::Task<> SystemReaderTtsEngine::preload(QString)
{
    co_return;
}

QCoro::Task<> SystemReaderTtsEngine::pause()
{
    co_await speech_.stop();
}

QCoro::Task<> SystemReaderTtsEngine::stop()
{
    co_await speech_.stop();
}

QCoro::Task<> SystemReaderTtsEngine::dispose()
{
    co_await speech_.close();
    co_await facility_->stop();
}
