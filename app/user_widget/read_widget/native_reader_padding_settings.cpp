/*
 * Builds three groups of padding controls and keeps them in step with one padding value. Each
 * control carries its style key, plus a suffix for labels and buttons, as object name, and the
 * lookups find it again by that name. A click changes nothing here: it passes the key and a signed
 * step or switch state to the owner's callback. The shown values change once setPadding brings a
 * new padding and refresh writes it into the controls.
 */
#include "app/user_widget/read_widget/native_reader_padding_settings.h"

#include "app/generated/l10n.h"
#include "app/service/shown_task.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QLocale>

#include <cmath>

namespace {

// For ASCII texts only: a Latin-1 read of UTF-8 bytes would show "−" as "â".
QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

NativeReaderPaddingSettings::NativeReaderPaddingSettings(NativeReaderPadding padding, QList<QWidget*> bodyItems,
                                                         OnStep onStep, OnToggle onToggle, QWidget* parent)
    : QWidget(parent), padding_(std::move(padding)), onStep_(std::move(onStep)), onToggle_(std::move(onToggle))
{
    setObjectName(lit("nativeReaderPaddingSettings"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const auto addNumber = [this, &texts](QVBoxLayout* group, const QString& key) {
        // The title follows the key's ending, and whatever is not Top, Bottom or Left is titled as
        // the right padding.
        const QString title = key.endsWith(QLatin1String("Top"))      ? texts.topPadding()
                              : key.endsWith(QLatin1String("Bottom")) ? texts.bottomPadding()
                              : key.endsWith(QLatin1String("Left"))   ? texts.leftPadding()
                                                                      : texts.rightPadding();
        auto* row = new QWidget;
        row->setObjectName(key);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(title), 1);
        auto* less = new QPushButton(QStringLiteral("−"));
        less->setObjectName(key + lit("-decrease"));
        auto* value = new QLabel;
        value->setObjectName(key + lit("-value"));
        value->setAlignment(Qt::AlignCenter);
        value->setMinimumWidth(56);
        auto* more = new QPushButton(lit("+"));
        more->setObjectName(key + lit("-increase"));
        for (QPushButton* button : {less, more}) {
            button->setFixedWidth(32);
        }
        line->addWidget(less);
        line->addWidget(value);
        line->addWidget(more);
        // The lambda holds its own copy of the key, because it runs long after this call has
        // returned. A missing callback makes the button do nothing.
        connect(less, &QPushButton::clicked, this, [this, key] {
            if (onStep_) {
                launchShown(onStep_(key, -stepOf(key)), lit("reader padding"));
            }
        });
        connect(more, &QPushButton::clicked, this, [this, key] {
            if (onStep_) {
                launchShown(onStep_(key, stepOf(key)), lit("reader padding"));
            }
        });
        group->addWidget(row);
    };
    const auto addGroup = [&](const QString& title, const QString& prefix, bool withDivider) {
        auto* box = new QGroupBox(title);
        box->setObjectName(prefix);
        auto* group = new QVBoxLayout(box);
        if (withDivider) {
            auto* divider = new QCheckBox(texts.nativePaddingDivider());
            const QString key = prefix + lit("Divider");
            divider->setObjectName(key);
            // The toggled signal also fires on setChecked, which is why refresh blocks the box's
            // signals while it writes the state.
            connect(divider, &QCheckBox::toggled, this, [this, key](bool on) {
                if (onToggle_) {
                    launchShown(onToggle_(key, on), lit("reader padding"));
                }
            });
            group->addWidget(divider);
        }
        for (const char* side : {"Top", "Bottom", "Left", "Right"}) {
            // The group without a divider, the body, gets rows for top and bottom only.
            if (!withDivider && (QLatin1String(side) == QLatin1String("Left") || QLatin1String(side) == QLatin1String("Right"))) {
                continue;
            }
            addNumber(group, prefix + QLatin1String(side));
        }
        // The caller's extra widgets follow the body's rows. Adding them to the layout makes the
        // group box their parent, so they are destroyed with it.
        if (!withDivider) {
            for (QWidget* item : bodyItems) {
                group->addWidget(item);
            }
        }
        column->addWidget(box);
    };
    addGroup(texts.nativePaddingHeader(), lit("nativeHeader"), true);
    addGroup(texts.nativePaddingBody(), lit("nativeBody"), false);
    addGroup(texts.nativePaddingFooter(), lit("nativeFooter"), true);
    // This has to come last, as refresh looks up the controls by name and uses them without a null
    // check.
    refresh();
}

void NativeReaderPaddingSettings::setPadding(NativeReaderPadding padding)
{
    padding_ = std::move(padding);
    refresh();
}

bool NativeReaderPaddingSettings::isSideKey(const QString& key)
{
    return key.endsWith(QLatin1String("Left")) || key.endsWith(QLatin1String("Right"));
}

double NativeReaderPaddingSettings::stepOf(const QString& key)
{
    // Sides are percentages and move by half a point, the other paddings are pixels and move by 2.
    return isSideKey(key) ? 0.5 : 2;
}

double NativeReaderPaddingSettings::maximumOf(const QString& key)
{
    return isSideKey(key) ? 30 : 160;
}

QString NativeReaderPaddingSettings::shownValue(const QString& key, double value)
{
    // Casting whole values drops the fraction, so 14.0 reads "14px", while 3.5 takes the shortest
    // form that reads back as the same number and gives "3.5%".
    const QString number = value == std::floor(value) ? QString::number(static_cast<qint64>(value))
                                                      : QString::number(value, 'g', QLocale::FloatingPointShortest);
    return number + (isSideKey(key) ? lit("%") : lit("px"));
}

QLabel* NativeReaderPaddingSettings::valueLabel(const QString& key) const
{
    // Yields null for a key that has no number row, such as a divider key.
    return findChild<QLabel*>(key + lit("-value"));
}

QPushButton* NativeReaderPaddingSettings::decreaseButton(const QString& key) const
{
    return findChild<QPushButton*>(key + lit("-decrease"));
}

QPushButton* NativeReaderPaddingSettings::increaseButton(const QString& key) const
{
    return findChild<QPushButton*>(key + lit("-increase"));
}

QCheckBox* NativeReaderPaddingSettings::dividerSwitch(const QString& key) const
{
    return findChild<QCheckBox*>(key);
}

void NativeReaderPaddingSettings::refresh()
{
    // Every key in this list needs its control from the constructor: a switch for the Divider
    // keys, a label and two buttons for the rest. A new key must get its row or box there first.
    for (const QString& key : NativeReaderPadding::keys()) {
        if (key.endsWith(QLatin1String("Divider"))) {
            QCheckBox* divider = dividerSwitch(key);
            // Without the blocker, showing a stored state would come back through onToggle_ as if
            // the user had switched it.
            const QSignalBlocker quiet(divider);
            divider->setChecked(padding_.value(key) == QLatin1String("true"));
            continue;
        }
        const double value = padding_.number(key);
        valueLabel(key)->setText(shownValue(key, value));
        // At zero or at the maximum the button that would lead further out is disabled.
        decreaseButton(key)->setEnabled(value > 0);
        increaseButton(key)->setEnabled(value < maximumOf(key));
    }
}
