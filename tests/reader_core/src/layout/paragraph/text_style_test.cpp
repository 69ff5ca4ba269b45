/*
 * Checks how a TextStyle fills its unset fields from a parent, and how equality, hashing and
 * sameLayoutAs react when a single field changes. The second test applies each change to a fresh
 * copy of one base style, so a failure points at one field. The same styles then serve as QHash
 * keys, which ties equality and hash together.
 */
#include "reader_core/src/layout/paragraph/text_style.h"

#include <gtest/gtest.h>

#include <QHash>

TEST(TextStyle, MergesSetFieldsOverTheInheritedStyle)
{
    TextStyle parent;
    parent.fontSize = 20;
    parent.color = Qt::red;
    parent.fontFamilies = QStringList{QStringLiteral("A"), QStringLiteral("B")};
    TextStyle child;
    child.color = Qt::blue;
    child.fontWeight = 700;
    const TextStyle merged = child.mergedOver(parent);
    EXPECT_EQ(merged.fontSize, 20);
    EXPECT_EQ(merged.color->rgba(), QColor(Qt::blue).rgba());
    EXPECT_EQ(merged.effectiveWeight(), 700);
    EXPECT_EQ(merged.fontFamilies, parent.fontFamilies);
    // With no size set the effective size is 14, and a weight of 2000 comes out as 900.
    EXPECT_DOUBLE_EQ(TextStyle{}.effectiveFontSize(), 14);
    TextStyle heavy;
    heavy.fontWeight = 2000;
    EXPECT_EQ(heavy.effectiveWeight(), 900);
}

TEST(TextStyle, ComparesAndHashesByValue)
{
    TextStyle base;
    base.fontSize = 16;
    base.shadows = QList<TextShadow>{TextShadow{QPointF(1, 2), Qt::black, 3}};
    base.decoration = TextDecoration{TextDecoration::underline | TextDecoration::lineThrough};
    const TextStyle same = base;
    EXPECT_EQ(base, same);
    EXPECT_EQ(qHash(base), qHash(same));

    struct Case {
        const char* name;
        std::function<void(TextStyle&)> change;
        // True where the change affects painting but not glyph sizes or positions, so that
        // sameLayoutAs still holds.
        bool sameLayout;
    };
    const std::vector<Case> cases = {
        {"colour", [](TextStyle& s) { s.color = Qt::green; }, true},
        {"shadow blur", [](TextStyle& s) { s.shadows = QList<TextShadow>{TextShadow{QPointF(1, 2), Qt::black, 4}}; }, true},
        {"decoration", [](TextStyle& s) { s.decoration = TextDecoration{TextDecoration::overline}; }, true},
        {"foreground", [](TextStyle& s) { s.foreground = TextPaint{Qt::red, TextPaint::Style::stroke, 2, 0}; }, true},
        {"size", [](TextStyle& s) { s.fontSize = 17; }, false},
        {"letter spacing", [](TextStyle& s) { s.letterSpacing = 1; }, false},
        {"height", [](TextStyle& s) { s.height = 1.5; }, false},
        {"families", [](TextStyle& s) { s.fontFamilies = QStringList{QStringLiteral("X")}; }, false},
    };
    QHash<TextStyle, int> cache;
    // -1 can't be a loop index, so the last lookup shows that no changed style overwrote the base
    // entry.
    cache.insert(base, -1);
    for (size_t i = 0; i < cases.size(); ++i) {
        TextStyle changed = base;
        cases[i].change(changed);
        EXPECT_NE(changed, base) << cases[i].name;
        EXPECT_NE(qHash(changed), qHash(base)) << cases[i].name;
        EXPECT_EQ(changed.sameLayoutAs(base), cases[i].sameLayout) << cases[i].name;
        cache.insert(changed, int(i));
    }
    // Eight changed styles plus the base give nine entries; two styles taken for equal would leave
    // fewer.
    EXPECT_EQ(cache.size(), qsizetype(cases.size() + 1));
    EXPECT_EQ(cache.value(same), -1);
}
