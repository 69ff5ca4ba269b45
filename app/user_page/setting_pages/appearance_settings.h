#pragma once

#include <QWidget>

class QVBoxLayout;
class SettingsPageScaffold;

// "Appearance": the reading calendar's style, the app and splash background pictures, the
// splash delay, how covers are drawn, the theme colour and the custom colour themes.
// Keeps no state: rebuilt whenever the settings controller notifies.
class AppearanceSettings : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceSettings(QWidget* parent = nullptr);

    // The label of a built-in colour name; any other text unchanged.
    static QString colorLabel(const QString& name);
    // The built-in theme colours in the order shown.
    static const QStringList& builtInColors();
    // The swatch of a built-in colour, from the Material colour palette.
    static QColor swatchColor(const QString& name);

    // Cover width steps: 10 at a time, refused with a toast at 80 and 200.
    static void stepCoverWidth(int current, int delta);

    SettingsPageScaffold* scaffold() const { return scaffold_; }

private:
    void rebuild();

    QVBoxLayout* layout_;
    SettingsPageScaffold* scaffold_ = nullptr;
};
