#pragma once

#include "platform/tarvo_error.h"

// A speech failure whose message is what the user reads ("Azure speech synthesis failed:
// ..."): its text form is the message alone.
class SpeechError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override { return message(); }
};
