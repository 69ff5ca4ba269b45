// Any bytes as speech-dispatcher's reply to a voice listing: every kept voice has a name
// within the limit and a language of tag form.
#include "fuzz/fuzz_support.h"
#include "platform/speech_dispatcher_voices.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SpeechDispatcherVoices::VoiceList list = SpeechDispatcherVoices::parseVoiceList(fuzz::bytes(data, size));
    if (list.languageByName.size() > SpeechDispatcherVoices::kMaxVoices) {
        std::abort();
    }
    for (auto it = list.languageByName.cbegin(); it != list.languageByName.cend(); ++it) {
        if (it.key().isEmpty() || it.key().size() > SpeechDispatcherVoices::kMaxNameLength ||
            !SpeechDispatcherVoices::isLanguageTag(it.value())) {
            std::abort();
        }
    }
    return 0;
}
