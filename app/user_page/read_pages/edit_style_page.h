#pragma once

#include "app/user_widget/read_widget/native_reader_padding_settings.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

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
        // The open book, for "Independent Style".
        qint64 bookId = 0;
        bool isStreamBook = false;
        const void* styleOwner = nullptr;
        bool isTxtBook = false;
        // The reader state: its themes, the theme shown, the editor's working colours.
        class ReadPageController* readState = nullptr;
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
        // The reader lays the book out again; its failures stay with the reader.
        std::function<QCoro::Task<>()> styleApplied;
        std::function<void()> fontStoreOpened;
        std::function<void()> txtStyleOpened;
    };
    // A stepper of the typography tab, counted in tenths so that 0.6 - 0.1 is 0.5.
    struct Stepper {
        QString key;
        QString fallback;
        int step = 10;
        int minimum = 0;
        std::optional<int> maximum;
        bool decimal = false;
        QString minimumMessage; // empty: the minus button is off at the minimum instead
    };
    // The typography steppers by key.
    static const QList<Stepper>& steppers();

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
    class QTabWidget* tabs() const { return tabs_; }
    class SettingsSwitch* independentStyleSwitch() const { return independent_; }
    // The typography tab's current rows, rebuilt with every refresh.
    QWidget* typography() const { return typography_; }

    // Reads the stored value afresh, steps it and stores it; below the minimum nothing is
    // stored and the row's message is shown. Then lays out and reloads the settings.
    QCoro::Task<> step(Stepper stepper, int direction);
    // Stores, lays out, reloads.
    QCoro::Task<> store(QString key, QString value);
    // Snapshots the current look into the open book's own style and saves it, or drops it.
    QCoro::Task<> setIndependentStyle(bool on);
    QCoro::Task<> changeUnderlineOffset(double delta);
    // Stores the theme (and "Follow System" off), shows it, reloads the settings.
    QCoro::Task<> selectReadTheme(QString id, QString param);
    QCoro::Task<> applyReadTheme(QString id, QString param);
    // Opens the theme editor for a row of the theme list, or for a new theme.
    void showThemeEditor(std::optional<QString> uniqueId);
    QWidget* appearance() const { return appearance_; }
    static QString themeName(const QVariantMap& row);

private:
    // Stores the value, then starts `started` and awaits `awaited`.
    static QCoro::Task<> storeThenRun(QString key, QString value, std::function<QCoro::Task<>()> awaited,
                                      std::function<void()> started = {});
    QComboBox* addChoice(const QString& label, const QList<std::pair<QString, QString>>& entries, const char* name,
                         std::function<void(const QString&)> chosen);
    void refresh();
    void addEntryRows();
    QCoro::Task<> applyStyle();
    void buildTypography();
    void buildAppearance();
    QWidget* stepperRow(const QString& title, const Stepper& stepper, const QString& suffix = {});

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
    class QTabWidget* tabs_ = nullptr;
    class QScrollArea* typographyScroll_ = nullptr;
    QWidget* typography_ = nullptr;
    class QVBoxLayout* appearanceColumn_ = nullptr;
    QWidget* appearance_ = nullptr;
    class SettingsSwitch* independent_ = nullptr;
};
