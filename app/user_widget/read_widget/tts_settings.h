#pragma once

#include "app/model/reader_tts_voice.h"
#include "app/user_widget/settings/select_menu.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class DefaultSettingsItem;
class DesktopDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class SelectionSettingsItem;
class TtsServiceController;
class TtsVoiceGroupList;

// The speech settings: engine, the online services' credentials, speed, a preview and the
// voices. A view of the speech service that rebuilds when it changes; embedded (in the
// reader's sheet) it shows the same content without the page frame.
class TtsSettings : public QWidget {
    Q_OBJECT
public:
    TtsSettings(TtsServiceController& service, bool embedded, QWidget* parent = nullptr);
    ~TtsSettings() override;


    SelectionSettingsItem* engineItem() const { return engine_; }
    DefaultSettingsItem* aliyunItem() const { return aliyun_; }
    DefaultSettingsItem* azureItem() const { return azure_; }
    SelectionSettingsItem* speedItem() const { return speed_; }
    QPlainTextEdit* previewField() const { return previewField_; }
    QPushButton* previewButton() const { return previewButton_; }
    TtsVoiceGroupList* voiceList() const { return voiceList_; }
    // "loading", "empty" or "voices".
    QString voiceState() const { return voiceState_; }
    QLabel* voiceMessage() const { return voiceMessage_; }

    // The engine choices; before the list is there, the stored engine as "System".
    static QList<SelectMenuItem<QString>> engineOptions(const TtsServiceController& service);
    // 0.1 .. 3.0, valued "0.5" and titled "0.5x".
    static QList<SelectMenuItem<QString>> speedOptions();

    static QCoro::Task<> preview(QPointer<TtsSettings> self);
    // The credentials dialogs; each stays open until its values are stored.
    static DesktopDialog* showAliyunConfigDialog(TtsServiceController& service, QWidget* context);
    static DesktopDialog* showAzureConfigDialog(TtsServiceController& service, QWidget* context);

private:
    void rebuild();
    void rebuildGroup();
    void syncVoices();
    static QCoro::Task<> initData(QPointer<TtsSettings> self);
    static QCoro::Task<> chooseVoice(QPointer<TtsSettings> self, ReaderTtsVoice voice);

    TtsServiceController& service_;
    QVBoxLayout* groupHolder_;
    QWidget* group_ = nullptr;
    SelectionSettingsItem* engine_ = nullptr;
    DefaultSettingsItem* aliyun_ = nullptr;
    DefaultSettingsItem* azure_ = nullptr;
    SelectionSettingsItem* speed_ = nullptr;
    QPlainTextEdit* previewField_;
    QPushButton* previewButton_;
    QWidget* voiceBlock_;
    QLabel* voiceMessage_;
    QWidget* voiceEmpty_;
    TtsVoiceGroupList* voiceList_;
    QString voiceState_;
    // What the group was built for, so that unrelated changes leave its menus alone.
    QString groupKey_;
};
