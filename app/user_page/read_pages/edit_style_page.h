#pragma once

#include "app/user_widget/read_widget/native_reader_padding_settings.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;

// The text reader's style sheet in two tabs. Appearance: the book's own style, presets,
// the theme palette with the day and night themes, the background picture and the page
// rows. Typography: text rules, fonts, paragraphs, page layout, text processing and the
// paddings. Rows show the settings controller's mirror of the reader keys; a choice is
// stored, laid out and reloaded, or handed to the reader where the reader owns the key.
class EditStylePage : public QWidget {
    Q_OBJECT
public:
    struct Values {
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

    // A row of either tab by its name: "style-" and its key ("style-pageAnimMode"), or
    // "style-presets", "style-typography-text-rules", "style-change-font", "style-txt".
    QWidget* row(const QString& name) const;
    // The background line's buttons; "Clear Background" is absent without a picture.
    QPushButton* pickBackgroundButton() const;
    QPushButton* removeBackgroundButton() const;
    NativeReaderPaddingSettings* paddingSettings() const { return padding_; }
    class QTabWidget* tabs() const { return tabs_; }
    // Each tab's current rows, rebuilt with every refresh.
    QWidget* appearance() const { return appearance_; }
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
    static QString themeName(const QVariantMap& row);

private:
    // Stores, lays out, tells the reader the flow changed, reloads.
    QCoro::Task<> storeFlowMode(QString mode);
    void refresh();
    QCoro::Task<> applyStyle();
    void buildTypography();
    void buildAppearance();
    QWidget* stepperRow(const QString& title, const Stepper& stepper, const QString& suffix = {});

    QString tag_;
    Values values_;
    Actions actions_;
    int refreshes_ = 0;
    NativeReaderPaddingSettings* padding_ = nullptr;
    class QTabWidget* tabs_ = nullptr;
    class QScrollArea* appearanceScroll_ = nullptr;
    class QScrollArea* typographyScroll_ = nullptr;
    QWidget* appearance_ = nullptr;
    QWidget* typography_ = nullptr;
};
