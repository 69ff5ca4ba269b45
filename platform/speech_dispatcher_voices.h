#pragma once

#include "platform/shared_future.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// speech-dispatcher's own list of voices, asked over its socket. Qt's speech plugin hands
// a voice whose language Qt does not know (espeak-ng's "hyw", "art-lojban"...) on with the
// C locale, which reads as "en": thousands of voices then sat under English. This list
// keeps each voice's own language code.
namespace SpeechDispatcherVoices {

// What one listing may hold; a reply past these is cut there.
inline constexpr qsizetype kMaxReplyBytes = 8 * 1024 * 1024;
inline constexpr int kMaxVoices = 100'000;
inline constexpr qsizetype kMaxNameLength = 512;

struct VoiceList {
    QHash<QString, QString> languageByName; // the first language listed for a name
    bool complete = false;                  // the reply's closing line was read
    int linesRead = 0;                      // every line looked at, for bounding tests
};

// A reply to "LIST SYNTHESIS_VOICES": lines "249-NAME\tLANGUAGE\tVARIANT" closed by
// "249 OK ...". Lines of another form, empty names and codes that are no language tag are
// skipped; nothing after the closing line or an error line is read.
VoiceList parseVoiceList(const QByteArray& reply);

// Whether `code` has the form of a language tag ("en", "en-gb", "hyw", "art-lojban").
bool isLanguageTag(const QString& code);

// The daemon's socket: SPEECHD_ADDRESS "unix_socket:PATH" as libspeechd reads it, else
// the runtime folder's "speech-dispatcher/speechd.sock". None for other transports.
std::optional<QString> socketPath();

// Asks the running daemon (never starts one); empty when none answers. A daemon busy
// starting its output modules on a loaded machine takes seconds: the wait allows for that,
// so this blocks and belongs on no thread that draws.
QHash<QString, QString> languagesByVoiceName();

// The same asked on a pool thread; the result arrives on the caller's event loop, which
// runs on meanwhile.
SharedFuture<QHash<QString, QString>> languagesByVoiceNameInBackground();

} // namespace SpeechDispatcherVoices
