#pragma once

#include "app/model/reader_image_effects.h"

#include <QColor>
#include <QWidget>

#include <functional>

// The image effects tab of the comic and PDF style sheets: a switch per effect, the tint
// colour and one slider per parameter of each effect that is on, and a reset. Every change
// goes to `onChanged`; `persist` is false while a slider moves and true when the drag ends
// and for every other control, and the readers store the JSON only when it is true.
class ReaderImageEffectsSettings : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const ReaderImageEffects& effects, bool persist)>;
    // Opens the colour picker titled `title` on `initial`; `picked` gets each chosen colour.
    using ColorPicker = std::function<void(const QString& title, QColor initial, std::function<void(QColor)> picked)>;

    ReaderImageEffectsSettings(ReaderImageEffects effects, ChangeCallback onChanged, ColorPicker pickColor,
                               QWidget* parent = nullptr);

    void setEffects(ReaderImageEffects effects);
    const ReaderImageEffects& effects() const { return effects_; }

    // "#" and six upper-case hexadecimal digits of the colour.
    static QString colorText(QRgb color);
    // The hue to the nearest whole degree with "°"; any other value with two decimals.
    static QString valueText(ReaderImageParameter parameter, double value);
    static QString label(const char* messageKey);

private:
    void rebuild();
    void change(const ReaderImageEffects& effects, bool persist);

    ReaderImageEffects effects_;
    ChangeCallback onChanged_;
    ColorPicker pickColor_;
    QWidget* body_ = nullptr;
};
