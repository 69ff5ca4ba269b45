/*
 * Speaks one utterance at a time through a QTextToSpeech that is created on first use, and reports
 * progress to the handler as queued "event" calls. speak() records the utterance in current_, and
 * onState() translates the engine's state changes into start, complete and error events for it.
 * finish() sends the closing event and clears current_; from then on state changes are ignored
 * until the next speak(). getVoices() uses the same engine, switching its locale for a moment.
 */
#include "platform/qt_speech_host.h"

#include "platform/diagnostics.h"
#include "platform/speech_dispatcher_voices.h"
#include "platform/tarvo_error.h"

#include <QHash>
#include <QSet>
#include <QVoice>

#include <algorithm>
#include <optional>
#include <vector>

QtSpeechHost::QtSpeechHost(QObject* parent) : QObject(parent) {}

QtSpeechHost::~QtSpeechHost()
{
    // With the handler gone, states reported while the engine stops reach nobody.
    handler_ = nullptr;
    if (synthesizer_) {
        synthesizer_->stop();
    }
}

// Maps a rate whose normal value is 0.5 to the engine's scale of -1 to 1 around 0. The slow side
// is steeper: 0.3 gives -0.5 and 0.1 or less gives -1, while 0.75 gives 0.25 and 1.5 or more gives
// 1.
double QtSpeechHost::nativeRate(double rate)
{
    // Written as a negation so that NaN also gets the normal speed, like zero and negative rates.
    if (!(rate > 0.0)) {
        return 0.0;
    }
    if (rate <= 0.5) {
        return std::clamp((rate - 0.5) / 0.4, -1.0, 0.0);
    }
    return std::clamp(rate - 0.5, 0.0, 1.0);
}

QTextToSpeech& QtSpeechHost::synthesizer()
{
    if (!synthesizer_) {
        if (QTextToSpeech::availableEngines().isEmpty()) {
            throw StateError(QStringLiteral("No system speech engine is installed"));
        }
        synthesizer_ = new QTextToSpeech(this);
        connect(synthesizer_, &QTextToSpeech::stateChanged, this, &QtSpeechHost::onState);
    }
    // Only an error with no utterance under way counts as a failed start. The reason is read
    // before the engine is let go.
    if (synthesizer_->state() == QTextToSpeech::Error && !current_) {
        const QString reason = synthesizer_->errorString();
        // A synthesizer that failed to start is opened again next time.
        synthesizer_->deleteLater();
        synthesizer_.clear();
        throw StateError(QStringLiteral("System speech is not available") +
                         (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
    return *synthesizer_;
}

QCoro::Task<> QtSpeechHost::invokeMethod(QString method, QVariantMap arguments)
{
    if (method == QLatin1String("speak")) {
        // A throw in speak() fails the returned task, since this is a coroutine.
        speak(arguments);
    } else if (method == QLatin1String("stop")) {
        co_await stop();
    } else {
        throw UnsupportedError(QStringLiteral("Unknown speech method: ") + method);
    }
}

void QtSpeechHost::speak(const QVariantMap& arguments)
{
    const QString id = arguments.value(QStringLiteral("id")).toString();
    const QString text = arguments.value(QStringLiteral("text")).toString();
    // Also makes sure that synthesizer_ exists, which useVoice() relies on without checking.
    QTextToSpeech& tts = synthesizer();
    if (current_) {
        // Finishing first clears current_, so the Ready that follows from stop() is not reported
        // as a second ending of the same utterance.
        finish(QStringLiteral("cancel"));
        tts.stop();
    }
    useVoice(arguments.value(QStringLiteral("voice")).toMap());
    tts.setRate(nativeRate(arguments.value(QStringLiteral("rate"), 0.5).toDouble()));
    // Set before say(), because onState() discards states that arrive while there is no current
    // utterance.
    current_ = Utterance{id, false};
    tts.say(text);
    if (tts.state() == QTextToSpeech::Error) {
        const QString reason = tts.errorString();
        // The caller learns of the failure from the exception; without this the next speak() would
        // cancel an utterance that is already over.
        current_.reset();
        throw StateError(reason.isEmpty() ? QStringLiteral("System speech failed") : reason);
    }
}

void QtSpeechHost::useVoice(const QVariantMap& voice)
{
    const QString name = voice.value(QStringLiteral("name")).toString();
    const QString localeName = voice.value(QStringLiteral("locale")).toString();
    // Without a name and a locale, the engine keeps the voice it used last.
    if (name.isEmpty() && localeName.isEmpty()) {
        return;
    }
    QTextToSpeech& tts = *synthesizer_;
    // A code Qt does not know, or none, is where Qt keeps such voices: the C locale.
    const QLocale locale = localeName.isEmpty() ? QLocale::c() : QLocale(localeName);
    // The locale comes before the voice because availableVoices() lists only the voices of the
    // current locale.
    if (tts.locale() != locale) {
        tts.setLocale(locale);
    }
    if (name.isEmpty() || tts.voice().name() == name) {
        return;
    }
    const QList<QVoice> voices = tts.availableVoices();
    const auto found = std::find_if(voices.cbegin(), voices.cend(), [&name](const QVoice& v) { return v.name() == name; });
    // If no voice has this name, the engine stays with its current one for the locale.
    if (found != voices.cend()) {
        tts.setVoice(*found);
    }
}

QCoro::Task<> QtSpeechHost::stop()
{
    if (current_) {
        finish(QStringLiteral("cancel"));
    }
    // Stopping does not create an engine, so it cannot fail for lack of one.
    if (synthesizer_) {
        synthesizer_->stop();
    }
    co_return;
}

QCoro::Task<QVariant> QtSpeechHost::getVoices()
{
    struct Found {
        QString name;
        QString localeName;
        bool unnamedLanguage = false;
    };
    QTextToSpeech& tts = synthesizer();
    // Listing all voices means switching through the locales, so the present choice is kept for
    // restoring.
    const QLocale original = tts.locale();
    const QVoice originalVoice = tts.voice();
    std::vector<Found> found;
    bool anyUnnamed = false;
    for (const QLocale& locale : tts.availableLocales()) {
        tts.setLocale(locale);
        for (const QVoice& voice : tts.availableVoices()) {
            const bool unnamed = voice.locale().language() == QLocale::C;
            anyUnnamed = anyUnnamed || unnamed;
            found.push_back({voice.name(), unnamed ? QString() : voice.locale().bcp47Name(), unnamed});
        }
    }
    // Restored before the co_await below, so a speak() that runs during the wait finds its
    // settings intact. The locale goes first, as setting it can change the voice.
    tts.setLocale(original);
    tts.setVoice(originalVoice);
    // Qt gives a language it does not know as the C locale, whose name reads "en": such a
    // voice takes its code from speech-dispatcher's own list, else stays without one. The
    // daemon may be slow to list; it is asked off this thread, so the window goes on
    // drawing meanwhile.
    QHash<QString, QString> ownLanguages;
    if (anyUnnamed) {
        ownLanguages = co_await SpeechDispatcherVoices::languagesByVoiceNameInBackground();
    }
    QVariantList list;
    QSet<QString> seen;
    for (Found& voice : found) {
        if (voice.unnamedLanguage) {
            voice.localeName = ownLanguages.value(voice.name);
        }
        // Built after the missing codes are filled in, so duplicates are judged by the final pair:
        // "A|de" and "A|en" both stay, a second "A|de" is dropped.
        const QString key = voice.name + QLatin1Char('|') + voice.localeName;
        if (voice.name.isEmpty() || seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        list.append(QVariantMap{{QStringLiteral("name"), voice.name}, {QStringLiteral("locale"), voice.localeName}});
    }
    co_return QVariant(list);
}

void QtSpeechHost::onState(QTextToSpeech::State state)
{
    if (!current_) {
        return;
    }
    switch (state) {
    case QTextToSpeech::Speaking:
        // Speaking can come again, for instance after a pause, but start is sent once per
        // utterance.
        if (!current_->started) {
            current_->started = true;
            send({{QStringLiteral("id"), current_->id}, {QStringLiteral("type"), QStringLiteral("start")}});
        }
        break;
    case QTextToSpeech::Ready:
        // The Ready left over from stopping an earlier utterance comes before this one began.
        if (current_->started) {
            finish(QStringLiteral("complete"));
        }
        break;
    case QTextToSpeech::Error:
        finish(QStringLiteral("error"), synthesizer_ ? synthesizer_->errorString() : QString());
        break;
    case QTextToSpeech::Paused:
        break;
    }
}

// Needs a current utterance, whose id is copied into the event before current_ is cleared.
void QtSpeechHost::finish(const QString& type, const QString& error)
{
    QVariantMap event{{QStringLiteral("id"), current_->id}, {QStringLiteral("type"), type}};
    if (type == QLatin1String("error") && !error.isEmpty()) {
        event.insert(QStringLiteral("error"), error);
    }
    current_.reset();
    send(std::move(event));
}

void QtSpeechHost::send(QVariantMap event)
{
    // Events arrive as calls of their own, never inside the caller's call.
    QMetaObject::invokeMethod(
        this,
        [this, event = std::move(event)]() {
            // The handler is looked up on delivery, so an event goes to the one set by then, or is
            // dropped if it was removed.
            if (!handler_) {
                return;
            }
            // An exception must not escape into Qt's event loop, which does not support it.
            try {
                handler_(QStringLiteral("event"), event);
            } catch (const std::exception& error) {
                debugLog(QStringLiteral("speech"), QStringLiteral("Event handler failed: ") + errorText(error));
            }
        },
        Qt::QueuedConnection);
}
