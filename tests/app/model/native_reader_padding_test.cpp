#include "app/model/native_reader_padding.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

namespace {

BookStyleMap styles(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    BookStyleMap map;
    for (const auto& [key, value] : entries) {
        map.set(lit(key), lit(value));
    }
    return map;
}

} // namespace

TEST(NativeReaderPaddingTest, UnsetKeysAreDerivedFromTheMarginsAndTheBars)
{
    struct Case {
        const char* name;
        BookStyleMap style;
        QMap<QString, QString> expected;
        bool autoBodyTop;
    };
    const Case cases[] = {
        {"defaults", {}, {{"nativeHeaderTop", "14.0"}, {"nativeFooterBottom", "14.0"}, {"nativeBodyTop", "14.0"},
                          {"nativeBodyBottom", "14.0"}, {"nativeHeaderBottom", "0"}, {"nativeFooterTop", "0"},
                          {"nativeHeaderLeft", "3.5"}, {"nativeFooterRight", "3.5"}, {"nativeHeaderDivider", "false"}}, true},
        {"small top", styles({{"top", "10"}}), {{"nativeHeaderTop", "0.0"}, {"nativeBodyTop", "0.0"}}, true},
        {"hidden top bar", styles({{"showTopInfoBar", "false"}, {"top", "60"}}), {{"nativeBodyTop", "60.0"}}, true},
        {"hidden top bar, scrolled", styles({{"showTopInfoBar", "false"}, {"top", "60"}, {"flowMode", "scrolled"}}),
         {{"nativeBodyTop", "0.0"}}, true},
        {"header top set", styles({{"nativeHeaderTop", "8"}}), {{"nativeHeaderTop", "8"}, {"nativeBodyTop", "14.0"}}, false},
        {"odd margin", styles({{"top", "25"}}), {{"nativeHeaderTop", "2.5"}}, true},
        {"damaged value", styles({{"nativeHeaderBottom", "wide"}, {"nativeHeaderLeft", ""}}),
         {{"nativeHeaderBottom", "0"}, {"nativeHeaderLeft", "3.5"}}, true},
    };
    for (const Case& c : cases) {
        const NativeReaderPadding padding = NativeReaderPadding::fromStyles(c.style);
        EXPECT_EQ(padding.values().size(), 12) << c.name;
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
            EXPECT_EQ(padding.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        }
        EXPECT_EQ(padding.autoBodyTop(), c.autoBodyTop) << c.name;
    }
    const NativeReaderPadding defaults = NativeReaderPadding::fromStyles({});
    EXPECT_EQ(defaults.headerExtent(), 34);
    EXPECT_EQ(defaults.footerExtent(), 34);
    EXPECT_TRUE(defaults.autoFooterBottom());
    EXPECT_TRUE(defaults.autoBodyBottom());
    EXPECT_FALSE(defaults.headerDivider());
    const NativeReaderPadding divided = NativeReaderPadding::fromStyles(styles({{"nativeFooterDivider", "true"}}));
    EXPECT_EQ(divided.footerExtent(), 35);
}

TEST(NativeReaderPaddingTest, SavingKeepsADerivedFooterBottomDerived)
{
    const BookStyleMap saved = NativeReaderPadding::fromStyles(styles({{"top", "60"}})).toStyles();
    EXPECT_EQ(saved.size(), 12);
    EXPECT_EQ(saved.value(lit("nativeFooterBottom")), QString());
    EXPECT_EQ(saved.value(lit("nativeHeaderTop")), lit("20.0"));
    EXPECT_EQ(saved.value(lit("nativeBodyBottom")), lit("14.0"));
    const NativeReaderPadding again = NativeReaderPadding::fromStyles(saved);
    EXPECT_TRUE(again.autoFooterBottom());
    EXPECT_FALSE(again.autoBodyTop());
    EXPECT_EQ(again.toStyles(), saved);
}

TEST(NativeReaderPaddingTest, BodyAndSelectionInsetsAndFittingIntoALowPage)
{
    const QMarginsF safe(0, 10, 0, 30);
    const NativeReaderPadding automatic = NativeReaderPadding::fromStyles({});
    // Derived spacing stands off the larger safe inset on both ends.
    EXPECT_EQ(automatic.bodyInsets(safe, false, true, true), QMarginsF(0, 30 + 14 + 34, 0, 30 + 14 + 34));
    EXPECT_EQ(automatic.bodyInsets(safe, true, false, false), QMarginsF(0, 10 + 14, 0, 30 + 14));

    const NativeReaderPadding explicitFooter = NativeReaderPadding::fromStyles(styles({{"nativeFooterBottom", "6"}}));
    EXPECT_EQ(explicitFooter.bodyInsets(safe, false, true, true).bottom(), 0 + 14 + (0 + 20 + 6));
    EXPECT_EQ(explicitFooter.selectionInsets(safe, true, true), QMarginsF(0, 10 + 34, 0, 30));

    const NativeReaderPadding tall = NativeReaderPadding::fromStyles(
        styles({{"nativeBodyTop", "100"}, {"nativeBodyBottom", "100"}, {"nativeHeaderTop", "100"}, {"nativeFooterTop", "60"},
                {"nativeFooterBottom", "40"}, {"nativeHeaderBottom", "0"}}));
    const QMarginsF none;
    const NativeReaderPadding fitted = tall.fitToHeight(none, false, true, true, 300, 48);
    // Fixed: the two 20 px bars; the 400 px of spacing shrink to 300 - 48 - 40.
    double sum = 0;
    for (const char* key : {"nativeBodyTop", "nativeBodyBottom", "nativeHeaderTop", "nativeHeaderBottom", "nativeFooterTop",
                            "nativeFooterBottom"}) {
        sum += fitted.number(lit(key));
    }
    EXPECT_NEAR(sum, 212, 1e-9);
    EXPECT_NEAR(fitted.number(lit("nativeHeaderTop")) / fitted.number(lit("nativeFooterBottom")), 2.5, 1e-9);
    EXPECT_EQ(tall.fitToHeight(none, false, true, true, 2000, 48), tall);
    const NativeReaderPadding headerFree = tall.fitToHeight(none, false, true, false, 300, 48);
    EXPECT_EQ(headerFree.number(lit("nativeHeaderTop")), 100) << "a bar that keeps no space keeps its values";
    EXPECT_EQ(tall.fitToHeight(none, false, true, true, 50, 48).number(lit("nativeBodyTop")), 0);
}
