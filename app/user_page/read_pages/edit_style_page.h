#pragma once

#include "app/user_widget/read_widget/native_reader_padding_settings.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;

// The text reader's style sheet: theme, flow mode, page animation, tap to turn, the two
// information bars, the background picture and the paddings. It shows the values it is given and
// hands every choice to its owner, except theme and flow mode, which it stores itself
// before telling the owner to lay the book out again.
class EditStylePage : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QString readTheme;
        QString flowMode;
        QString pageAnimMode;
        bool tapToTurnPage = true;
        QString showTopInfoBar;
        QString showBottomInfoBar;
        bool hasBackgroundImage = false;
        NativeReaderPadding padding;
    };
    struct Actions {
        std::function<QCoro::Task<>()> themeChanged;  // awaited; its failure is shown
        std::function<void()> flowModeChanged;
        std::function<void(const QString& mode)> pageAnimationChosen;
        std::function<void(bool on)> tapToTurnSwitched;
        std::function<void(const QString& mode)> topBarModeChosen;
        std::function<void(const QString& mode)> bottomBarModeChosen;
        std::function<void()> backgroundPicked;
        std::function<void()> backgroundRemoved;
        NativeReaderPaddingSettings::OnStep paddingStepped;
        NativeReaderPaddingSettings::OnToggle paddingToggled;
        std::function<void()> textRulesOpened;
        std::function<void()> stylePresetsOpened;
    };

    EditStylePage(QString tag, Values values, Actions actions, QWidget* parent = nullptr);

    const QString& tag() const { return tag_; }
    const Values& values() const { return values_; }
    // Shows new values; the controls follow without calling back.
    void setValues(Values values);
    int refreshes() const { return refreshes_; }

    QComboBox* themeChoice() const { return theme_; }
    QComboBox* flowModeChoice() const { return flowMode_; }
    QComboBox* pageAnimationChoice() const { return pageAnimation_; }
    QCheckBox* tapToTurnSwitch() const { return tapToTurn_; }
    QComboBox* topBarChoice() const { return topBar_; }
    QComboBox* bottomBarChoice() const { return bottomBar_; }
    QPushButton* pickBackgroundButton() const { return pickBackground_; }
    QPushButton* removeBackgroundButton() const { return removeBackground_; }
    NativeReaderPaddingSettings* paddingSettings() const { return padding_; }
    QPushButton* textRulesEntry() const { return textRules_; }
    QPushButton* stylePresetsEntry() const { return stylePresets_; }

private:
    // Stores the value, then starts `started` and awaits `awaited`.
    static QCoro::Task<> storeThenRun(QString key, QString value, std::function<QCoro::Task<>()> awaited,
                                      std::function<void()> started = {});
    QComboBox* addChoice(const QString& label, const QList<std::pair<QString, QString>>& entries, const char* name,
                         std::function<void(const QString&)> chosen);
    void refresh();
    void addEntryRows();

    QString tag_;
    Values values_;
    Actions actions_;
    int refreshes_ = 0;
    class QFormLayout* form_ = nullptr;
    QComboBox* theme_ = nullptr;
    QComboBox* flowMode_ = nullptr;
    QComboBox* pageAnimation_ = nullptr;
    QCheckBox* tapToTurn_ = nullptr;
    QComboBox* topBar_ = nullptr;
    QComboBox* bottomBar_ = nullptr;
    QPushButton* pickBackground_ = nullptr;
    QPushButton* removeBackground_ = nullptr;
    NativeReaderPaddingSettings* padding_ = nullptr;
    QPushButton* textRules_ = nullptr;
    QPushButton* stylePresets_ = nullptr;
};
