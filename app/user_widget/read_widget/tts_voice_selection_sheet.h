#pragma once

#include "app/model/reader_tts_voice.h"

#include <QList>
#include <QWidget>

class QListWidget;
class TtsServiceController;

// The speech engine's voices as a list; choosing one makes it the service's voice. The
// service loads them when the sheet opens; meanwhile and without voices it says so.
class TtsVoiceSelectionSheet : public QWidget {
    Q_OBJECT
public:
    explicit TtsVoiceSelectionSheet(TtsServiceController& service, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }

private:
    void sync();

    TtsServiceController& service_;
    QListWidget* list_;
    // What the rows show, so that a change of the choice alone only moves the check.
    QList<ReaderTtsVoice> shown_;
    bool showsVoices_ = false;
};
