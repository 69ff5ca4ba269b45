#pragma once

#include "app/model/reader_tts_voice.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class TtsServiceController;
class TtsVoiceGroupList;

// The voice chooser of the speech sheets: the engine's voices grouped by language. A
// choice shows a ring on its row, holds every other row, and closes the sheet once it
// is stored; a failed one reopens the rows and says why. Without voices it offers Retry.
class TtsVoiceSelectionSheet : public QWidget {
    Q_OBJECT
public:
    explicit TtsVoiceSelectionSheet(TtsServiceController& service, QWidget* parent = nullptr);

    TtsVoiceGroupList* list() const { return list_; }
    QPushButton* retryButton() const { return retry_; }
    // What the sheet shows now: "loading", "empty" or "voices".
    QString state() const { return state_; }
    QLabel* message() const { return message_; }
    const std::optional<QString>& pendingVoiceId() const { return pendingVoiceId_; }

    static QCoro::Task<> selectVoice(QPointer<TtsVoiceSelectionSheet> self, ReaderTtsVoice voice);

private:
    void sync();

    TtsServiceController& service_;
    QLabel* message_;
    QWidget* empty_;
    QWidget* emptyPlaceholder_;
    QPushButton* retry_;
    QScrollArea* scroll_;
    TtsVoiceGroupList* list_;
    QString state_;
    std::optional<QString> pendingVoiceId_;
};
