#pragma once

#include <QWidget>

class QListWidget;
class TtsServiceController;

// The speech engine's voices as a list; choosing one makes it the service's voice. Without
// voices it says so.
class TtsVoiceSelectionSheet : public QWidget {
    Q_OBJECT
public:
    explicit TtsVoiceSelectionSheet(TtsServiceController& service, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }

private:
    void sync();

    TtsServiceController& service_;
    QListWidget* list_;
};
