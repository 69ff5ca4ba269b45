/*
 * Checks the padding panel both ways: stored style strings must show as labels, button states and
 * switches, and clicks must come back through two callbacks as a key with a step or an on/off
 * state. The callbacks write into one list, so the order of the calls is checked too.
 */
#include "app/user_widget/read_widget/native_reader_padding_settings.h"

#include "tests/support/async_test.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

} // namespace

TEST(NativeReaderPaddingSettingsTest, ValuesShowWithTheirUnitsAndTheButtonsStopAtTheLimits)
{
    // Declared before the panel so that it outlives it, as the callbacks hold a reference to it.
    QStringList calls;
    NativeReaderPaddingSettings panel(
        NativeReaderPadding::fromStyles({{lit("nativeHeaderLeft"), lit("30")}, {lit("nativeBodyTop"), lit("160")},
                                         {lit("nativeHeaderBottom"), lit("0")}, {lit("nativeFooterDivider"), lit("true")}}),
        {},
        [&calls](QString key, double delta) -> QCoro::Task<> {
            calls.append(key + u' ' + QString::number(delta));
            co_return;
        },
        [&calls](QString key, bool on) -> QCoro::Task<> {
            calls.append(key + (on ? lit(" on") : lit(" off")));
            co_return;
        });
    struct Case {
        const char* key;
        const char* shown;
        bool decrease;
        bool increase;
    };
    // Sides are shown in percent and heights in pixels. 30% and 160px are upper limits and 0px the
    // lower one, so one button is disabled there. nativeFooterRight and nativeHeaderTop are not in
    // the styles above and show their defaults.
    for (const Case& c : {Case{"nativeHeaderLeft", "30%", true, false}, Case{"nativeFooterRight", "3.5%", true, true},
                          Case{"nativeBodyTop", "160px", true, false}, Case{"nativeHeaderTop", "14px", true, true},
                          Case{"nativeHeaderBottom", "0px", false, true}}) {
        EXPECT_EQ(panel.valueLabel(lit(c.key))->text(), lit(c.shown)) << c.key;
        EXPECT_EQ(panel.decreaseButton(lit(c.key))->isEnabled(), c.decrease) << c.key;
        EXPECT_EQ(panel.increaseButton(lit(c.key))->isEnabled(), c.increase) << c.key;
        // The minus sign as written, not its UTF-8 bytes read as Latin-1 ("â").
        EXPECT_EQ(panel.decreaseButton(lit(c.key))->text(), QStringLiteral("\u2212")) << c.key;
    }
    // A key without a row gives a null pointer, not an empty label.
    EXPECT_EQ(panel.valueLabel(lit("nativeBodyLeft")), nullptr) << "the body has no sides";
    EXPECT_TRUE(panel.dividerSwitch(lit("nativeFooterDivider"))->isChecked());
    EXPECT_FALSE(panel.dividerSwitch(lit("nativeHeaderDivider"))->isChecked());

    panel.increaseButton(lit("nativeFooterRight"))->click();
    panel.decreaseButton(lit("nativeHeaderTop"))->click();
    panel.dividerSwitch(lit("nativeHeaderDivider"))->click();
    // The callbacks are coroutines, so pending events are run before the list is compared.
    drainEvents();
    // The callback gets the signed step and not the new value: 0.5 for a percentage, 2 for pixels.
    EXPECT_EQ(calls, (QStringList{lit("nativeFooterRight 0.5"), lit("nativeHeaderTop -2"), lit("nativeHeaderDivider on")}));

    // The owner rebuilds it with the stored value; showing it calls nothing back.
    panel.setPadding(NativeReaderPadding::fromStyles({{lit("nativeHeaderDivider"), lit("false")}}));
    // The click above had switched this divider on, so the new padding really changes the switch;
    // a report of that change would be a fourth call.
    EXPECT_FALSE(panel.dividerSwitch(lit("nativeHeaderDivider"))->isChecked());
    EXPECT_EQ(calls.size(), 3);
}
