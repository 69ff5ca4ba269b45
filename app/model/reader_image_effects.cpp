/*
 * Reads and edits effect settings held in a JSON object and answers what each parameter amounts to
 * when drawing. Stored text enters through decode(), which checks only that it is an object;
 * unusable members are handled later, at each read, by value(), enabled() and tintColor(). Edits
 * copy the map, change one member and return a new object. Two constant tables supply the names,
 * defaults and ranges that reads and edits rely on.
 */
#include "app/model/reader_image_effects.h"

#include "platform/tarvo_error.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

using P = ReaderImageParameter;
using E = ReaderImageEffect;

// info() indexes this table by enum value, so rows must stay in the order of ReaderImageParameter.
// The names are JSON keys: changing one makes settings already stored under it read as the
// default.
const std::array<ReaderImageParameterInfo, kReaderImageParameterCount> kParameters = {{
    {P::brightness, "brightness", E::adjustment, 0.0, -0.5, 0.5, 100, "imageEffectBrightness"},
    {P::contrast, "contrast", E::adjustment, 1.0, 0.5, 2.0, 150, "imageEffectContrast"},
    {P::monochromeStrength, "monochromeStrength", E::monochrome, 1.0, 0.0, 1.0, 100, "imageEffectStrength"},
    {P::monochromeContrast, "monochromeContrast", E::monochrome, 1.0, 0.5, 2.0, 150, "imageEffectContrast"},
    {P::gamma, "gamma", E::gamma, 1.0, 0.2, 3.0, 140, "imageEffectGammaValue"},
    {P::sharpenStrength, "sharpenStrength", E::sharpen, 0.5, 0.0, 2.0, 100, "imageEffectStrength"},
    {P::hue, "hue", E::tone, 0.0, -180.0, 180.0, 360, "imageEffectHue"},
    {P::saturation, "saturation", E::tone, 1.0, 0.0, 2.0, 100, "imageEffectSaturation"},
    {P::tintStrength, "tintStrength", E::tone, 0.0, 0.0, 1.0, 100, "imageEffectTintStrength"},
    {P::shadowStrength, "shadowStrength", E::shadow, 0.35, 0.0, 1.0, 100, "imageEffectStrength"},
    {P::shadowRadius, "shadowRadius", E::shadow, 0.5, 0.0, 1.0, 100, "imageEffectRadius"},
}};

// Row order must match ReaderImageEffect for the same reason.
const std::array<ReaderImageEffectInfo, kReaderImageEffectCount> kEffects = {{
    {E::adjustment, "adjustment", "imageEffectAdjustment"},
    {E::monochrome, "monochrome", "imageEffectMonochrome"},
    {E::gamma, "gamma", "imageEffectGamma"},
    {E::sharpen, "sharpen", "imageEffectSharpen"},
    {E::tone, "tone", "imageEffectTone"},
    {E::shadow, "shadow", "imageEffectShadow"},
}};

const QString kTintColorKey = QStringLiteral("tintColor");

} // namespace

const std::array<ReaderImageParameterInfo, kReaderImageParameterCount>& ReaderImageEffects::parameters()
{
    return kParameters;
}

const std::array<ReaderImageEffectInfo, kReaderImageEffectCount>& ReaderImageEffects::effects()
{
    return kEffects;
}

const ReaderImageParameterInfo& ReaderImageEffects::info(ReaderImageParameter parameter)
{
    return kParameters[size_t(parameter)];
}

const ReaderImageEffectInfo& ReaderImageEffects::info(ReaderImageEffect effect)
{
    return kEffects[size_t(effect)];
}

QString ReaderImageEffects::enableKey(ReaderImageEffect effect)
{
    return QStringLiteral("enable_") + QLatin1String(info(effect).name);
}

ReaderImageEffects ReaderImageEffects::decode(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw FormatError(QStringLiteral("Image effects are not a JSON object"));
    }
    return ReaderImageEffects(document.object());
}

QString ReaderImageEffects::encode() const
{
    return QString::fromUtf8(QJsonDocument(map_).toJson(QJsonDocument::Compact));
}

bool ReaderImageEffects::enabled(ReaderImageEffect effect) const
{
    const QJsonValue flag = map_.value(enableKey(effect));
    // A flag counts only as a JSON boolean; a missing one, 1 or "true" leaves the effect off.
    return flag.isBool() && flag.toBool();
}

double ReaderImageEffects::value(ReaderImageParameter parameter) const
{
    const ReaderImageParameterInfo& p = info(parameter);
    const QJsonValue stored = map_.value(QLatin1String(p.name));
    if (!stored.isDouble() || !std::isfinite(stored.toDouble())) {
        return p.defaultValue;
    }
    // Clamped on read as well as in withValue(), since decoded text may hold any number: a stored
    // brightness of 0.9 reads as 0.5.
    return std::clamp(stored.toDouble(), p.min, p.max);
}

double ReaderImageEffects::effective(ReaderImageParameter parameter, double fallback) const
{
    return enabled(info(parameter).effect) ? value(parameter) : fallback;
}

// Neutral is not the default: sharpenStrength defaults to 0.5 but is neutral at 0.
double ReaderImageEffects::neutral(ReaderImageParameter parameter)
{
    switch (parameter) {
    case P::contrast:
    case P::monochromeContrast:
    case P::gamma:
    case P::saturation:
        return 1.0;
    case P::shadowRadius:
        return 0.5;
    default:
        return 0.0;
    }
}

bool ReaderImageEffects::isIdentity() const
{
    for (const ReaderImageParameterInfo& p : kParameters) {
        const double n = neutral(p.parameter);
        // A disabled effect falls back to n and so passes. An enabled shadow of strength 0 with
        // radius 0.8 still counts as a change, as every parameter is compared.
        if (!(effective(p.parameter, n) == n)) {
            return false;
        }
    }
    return true;
}

QRgb ReaderImageEffects::tintColor() const
{
    const QJsonValue stored = map_.value(kTintColorKey);
    if (!stored.isDouble()) {
        return kDefaultTintColor;
    }
    const double v = stored.toDouble();
    // The upper bound is 0xFFFFFFFF, the largest ARGB value. It is checked before the cast because
    // converting an out-of-range double to an integer is undefined.
    if (!std::isfinite(v) || v < 0 || v > 4294967295.0) {
        return kDefaultTintColor;
    }
    return QRgb(quint32(qint64(v)));
}

ReaderImageEffects ReaderImageEffects::withValue(ReaderImageParameter parameter, double value) const
{
    const ReaderImageParameterInfo& p = info(parameter);
    QJsonObject next = map_;
    // NaN skips the clamp, and value() later reads it as the default; infinities end at min or
    // max.
    next.insert(QLatin1String(p.name), std::isnan(value) ? value : std::clamp(value, p.min, p.max));
    return ReaderImageEffects(std::move(next));
}

ReaderImageEffects ReaderImageEffects::withEnabled(ReaderImageEffect effect, bool on) const
{
    QJsonObject next = map_;
    next.insert(enableKey(effect), on);
    return ReaderImageEffects(std::move(next));
}

ReaderImageEffects ReaderImageEffects::withTintColor(QRgb color) const
{
    QJsonObject next = map_;
    // Widened to qint64 so that a colour with alpha FF stays a positive number, which tintColor()
    // requires: 0x00123456 is stored as 0xFF123456.
    next.insert(kTintColorKey, qint64(quint32(color | 0xFF000000u)));
    return ReaderImageEffects(std::move(next));
}
