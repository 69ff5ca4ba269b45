#pragma once

#include <QJsonObject>
#include <QRgb>
#include <QString>

#include <array>

// The colour effects a comic or PDF page can be drawn through, in panel order.
enum class ReaderImageEffect { adjustment, monochrome, gamma, sharpen, tone, shadow };
inline constexpr int kReaderImageEffectCount = 6;

// The effects' parameters, in the order the effect program takes them.
enum class ReaderImageParameter {
    brightness,
    contrast,
    monochromeStrength,
    monochromeContrast,
    gamma,
    sharpenStrength,
    hue,
    saturation,
    tintStrength,
    shadowStrength,
    shadowRadius,
};
inline constexpr int kReaderImageParameterCount = 11;

struct ReaderImageParameterInfo {
    ReaderImageParameter parameter;
    const char* name;
    ReaderImageEffect effect;
    double defaultValue;
    double min;
    double max;
    int divisions;
    const char* labelKey; // message key of the label
};

struct ReaderImageEffectInfo {
    ReaderImageEffect effect;
    const char* name;
    const char* labelKey;
};

// The stored settings of the effects ("comicImageEffects", "pdfImageEffects"): one JSON
// object of flags "enable_<effect>", numbers under the parameters' names and "tintColor"
// (ARGB). An immutable value: every edit makes a new one. Unknown members are kept.
class ReaderImageEffects {
public:
    static constexpr QRgb kDefaultTintColor = 0xFFFFE2B4;

    ReaderImageEffects() = default;
    explicit ReaderImageEffects(QJsonObject map) : map_(std::move(map)) {}

    // FormatError when the text is not a JSON object.
    static ReaderImageEffects decode(const QString& text);
    QString encode() const;
    const QJsonObject& map() const { return map_; }

    bool enabled(ReaderImageEffect effect) const;
    // The stored number clamped to the parameter's range; its default when absent, not a
    // number or not finite.
    double value(ReaderImageParameter parameter) const;
    double effective(ReaderImageParameter parameter, double fallback) const;
    static double neutral(ReaderImageParameter parameter);
    // True when every parameter's effective value is its neutral one: drawing through the
    // effects would change nothing.
    bool isIdentity() const;
    QRgb tintColor() const;

    ReaderImageEffects withValue(ReaderImageParameter parameter, double value) const;
    ReaderImageEffects withEnabled(ReaderImageEffect effect, bool enabled) const;
    // The colour with its alpha forced to FF.
    ReaderImageEffects withTintColor(QRgb color) const;

    static const std::array<ReaderImageParameterInfo, kReaderImageParameterCount>& parameters();
    static const std::array<ReaderImageEffectInfo, kReaderImageEffectCount>& effects();
    static const ReaderImageParameterInfo& info(ReaderImageParameter parameter);
    static const ReaderImageEffectInfo& info(ReaderImageEffect effect);
    static QString enableKey(ReaderImageEffect effect);

    bool operator==(const ReaderImageEffects& other) const { return map_ == other.map_; }

private:
    QJsonObject map_;
};
