/*
 * Builds the controls for a set of image effects and reports what the user does with them. The
 * controls are derived from `effects_` by rebuild(), which discards the old ones and creates new
 * ones. A control handler computes a changed copy of the effects and hands it to change(), which
 * passes it to the owner's callback and leaves `effects_` alone. The widget shows new effects once
 * the owner gives them back through setEffects().
 */
#include "app/user_widget/read_widget/reader_image_effects_settings.h"

#include "app/generated/l10n.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

using Message = QString (S::*)() const;

// Maps the keys carried by the effect and parameter descriptions to text getters. It holds member
// pointers rather than finished texts, so label() fetches the wording anew at each call. A new
// effect or parameter needs its label key here.
const std::vector<std::pair<const char*, Message>>& messages()
{
    static const std::vector<std::pair<const char*, Message>> table = {
        {"imageEffectAdjustment", &S::imageEffectAdjustment}, {"imageEffectBrightness", &S::imageEffectBrightness},
        {"imageEffectContrast", &S::imageEffectContrast},     {"imageEffectGamma", &S::imageEffectGamma},
        {"imageEffectGammaValue", &S::imageEffectGammaValue}, {"imageEffectHue", &S::imageEffectHue},
        {"imageEffectMonochrome", &S::imageEffectMonochrome}, {"imageEffectRadius", &S::imageEffectRadius},
        {"imageEffectSaturation", &S::imageEffectSaturation}, {"imageEffectShadow", &S::imageEffectShadow},
        {"imageEffectSharpen", &S::imageEffectSharpen},       {"imageEffectStrength", &S::imageEffectStrength},
        {"imageEffectTintColor", &S::imageEffectTintColor},   {"imageEffectTintStrength", &S::imageEffectTintStrength},
        {"imageEffectTone", &S::imageEffectTone},             {"imageEffectsReset", &S::imageEffectsReset},
    };
    return table;
}

// The frame comes with its vertical layout installed; rebuild() relies on that when it adds
// controls through box->layout().
QFrame* group(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 6, 12, 6);
    return frame;
}

} // namespace

ReaderImageEffectsSettings::ReaderImageEffectsSettings(ReaderImageEffects effects, ChangeCallback onChanged,
                                                       ColorPicker pickColor, QWidget* parent)
    : QWidget(parent), effects_(std::move(effects)), onChanged_(std::move(onChanged)), pickColor_(std::move(pickColor))
{
    // The layout has to exist before rebuild(), which adds the body to it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Compares the characters of the keys, not their addresses, so a key from another table matches
// too. A key that is not in the table comes back as the text itself.
QString ReaderImageEffectsSettings::label(const char* messageKey)
{
    for (const auto& [key, message] : messages()) {
        if (qstrcmp(key, messageKey) == 0) {
            return (S::texts().*message)();
        }
    }
    return QString::fromLatin1(messageKey);
}

QString ReaderImageEffectsSettings::colorText(QRgb color)
{
    // The mask drops the alpha byte, and the padding keeps leading zeros: 0x80000FFF gives
    // "#000FFF".
    return QStringLiteral("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString ReaderImageEffectsSettings::valueText(ReaderImageParameter parameter, double value)
{
    if (parameter == ReaderImageParameter::hue) {
        // lround() rounds halves away from zero, so -12.5 shows as "-13°".
        return QString::number(std::lround(value)) + QStringLiteral("°");
    }
    return QString::number(value, 'f', 2);
}

// Replaces the effects without calling the callback, so an owner may answer a change with this
// call and get no echo.
void ReaderImageEffectsSettings::setEffects(ReaderImageEffects effects)
{
    effects_ = std::move(effects);
    rebuild();
}

// Only reports. `effects_` keeps the value last given by the owner, so successive slider steps
// each start from the same base rather than from one another. An empty callback is allowed.
void ReaderImageEffectsSettings::change(const ReaderImageEffects& effects, bool persist)
{
    if (onChanged_) {
        onChanged_(effects, persist);
    }
}

void ReaderImageEffectsSettings::rebuild()
{
    // Deleting the body deletes the controls in it, their connections and its entry in the layout.
    // On the first call the pointer is null and the delete does nothing.
    delete body_;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    for (const ReaderImageEffectInfo& effect : ReaderImageEffects::effects()) {
        QFrame* box = group(body_);
        column->addWidget(box);
        const bool on = effects_.enabled(effect.effect);
        auto* toggle = new QCheckBox(label(effect.labelKey), box);
        toggle->setObjectName(QStringLiteral("imageEffect_") + QLatin1String(effect.name));
        // Set before the connection below, so the initial state is not reported as a change by the
        // user.
        toggle->setChecked(on);
        box->layout()->addWidget(toggle);
        // The enumerator is copied into the handler, which runs long after the loop's reference is
        // gone.
        connect(toggle, &QCheckBox::toggled, this, [this, effect = effect.effect](bool checked) {
            change(effects_.withEnabled(effect, checked), true);
        });
        // An effect that is off shows its switch alone; its sliders appear in a rebuild after it
        // is enabled.
        if (!on) {
            continue;
        }
        if (effect.effect == ReaderImageEffect::tone) {
            auto* tint = new QPushButton(label("imageEffectTintColor") + QStringLiteral("  ") + colorText(effects_.tintColor()), box);
            tint->setObjectName(QStringLiteral("imageEffectTintColor"));
            box->layout()->addWidget(tint);
            connect(tint, &QPushButton::clicked, this, [this] {
                if (!pickColor_) {
                    return;
                }
                pickColor_(label("imageEffectTintColor"), QColor::fromRgb(effects_.tintColor()), [this](QColor picked) {
                    ReaderImageEffects next = effects_.withTintColor(picked.rgba());
                    // At strength 0 the tint matrix is the identity and a picked colour would not
                    // show, so the strength is raised to 0.25 along with it. A strength the user
                    // has set is kept.
                    if (effects_.value(ReaderImageParameter::tintStrength) == 0) {
                        next = next.withValue(ReaderImageParameter::tintStrength, 0.25);
                    }
                    change(next, true);
                });
            });
        }
        // The parameters form one flat list for all effects, so those of the other effects are
        // skipped here.
        for (const ReaderImageParameterInfo& p : ReaderImageEffects::parameters()) {
            if (p.effect != effect.effect) {
                continue;
            }
            const double value = effects_.value(p.parameter);
            auto* row = new QWidget(box);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = new QLabel(label(p.labelKey), row);
            line->addWidget(name, 1);
            if (p.parameter == ReaderImageParameter::hue) {
                auto* dot = new QLabel(row);
                dot->setObjectName(QStringLiteral("imageEffectHueDot"));
                dot->setFixedSize(10, 10);
                // Wraps a negative hue into the circle: -30 gives 330. A value of 360 gives 0,
                // which keeps the fraction passed to fromHsvF() below 1.
                const int hue = int(std::fmod(360.0 + value, 360.0));
                dot->setStyleSheet(QStringLiteral("background:%1;border-radius:5px;")
                                       .arg(QColor::fromHsvF(hue / 360.0, 0.8, 0.9).name()));
                line->addWidget(dot);
            }
            auto* shown = new QLabel(valueText(p.parameter, value), row);
            shown->setObjectName(QStringLiteral("imageEffectValue_") + QLatin1String(p.name));
            line->addWidget(shown);
            box->layout()->addWidget(row);
            auto* slider = new QSlider(Qt::Horizontal, box);
            slider->setObjectName(QStringLiteral("imageEffectParameter_") + QLatin1String(p.name));
            slider->setRange(0, p.divisions);
            // The slider counts whole steps from 0 to `divisions`, so the value is mapped to the
            // nearest step. With a range of 0.5 to 1.5 and 20 divisions, 1.0 lands on step 10.
            // This too happens before the slider is connected.
            slider->setValue(int(std::lround((value - p.min) / (p.max - p.min) * p.divisions)));
            slider->setAccessibleName(label(p.labelKey) + QLatin1Char(' ') + valueText(p.parameter, value));
            box->layout()->addWidget(slider);
            // The inverse of the mapping above: step 10 of 20 between 0.5 and 1.5 is 1.0 again.
            // `p` is captured by copy because the handlers outlive the loop.
            const auto toValue = [p](int step) { return p.min + (p.max - p.min) * step / p.divisions; };
            // The label is written directly, so the number follows the slider even if the owner
            // does not send the effects back during a drag.
            connect(slider, &QSlider::valueChanged, this, [this, p, toValue, shown](int step) {
                shown->setText(valueText(p.parameter, toValue(step)));
                change(effects_.withValue(p.parameter, toValue(step)), false);
            });
            connect(slider, &QSlider::sliderReleased, this, [this, p, toValue, slider] {
                change(effects_.withValue(p.parameter, toValue(slider->value())), true);
            });
        }
    }
    QFrame* resetBox = group(body_);
    auto* reset = new QPushButton(label("imageEffectsReset"), resetBox);
    reset->setObjectName(QStringLiteral("imageEffectsReset"));
    resetBox->layout()->addWidget(reset);
    column->addWidget(resetBox);
    // A default-constructed set replaces everything, including the tint colour and the values of
    // effects that are off.
    connect(reset, &QPushButton::clicked, this, [this] { change(ReaderImageEffects(), true); });
}
