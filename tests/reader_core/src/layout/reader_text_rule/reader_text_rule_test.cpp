/*
 * Checks text rules from their stored JSON form through to their effect on a run of text. The
 * first tests cover the rule alone: decoding and encoding, pattern faults, scope, styling, and the
 * signature that tells whether two rule lists have the same effect. The plan tests then run rules
 * over text whose style, start and end lists hold one entry per UTF-16 unit, so each output unit
 * can be traced to its source range. Applying rules gives a new plan, or nothing when the text and
 * styles stay as they were. Rules run in list order, each on the output of the one before.
 */
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"
#include "reader_core/src/layout/reader_text_rule/rule_plan.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// The replacement has two distinct empty states: nullopt leaves matched text alone, so the rule
// can only restyle, while an empty QString deletes the match. Fields not set here keep their
// defaults, which several tests rely on, such as case-sensitive matching and scope "all".
ReaderTextRule rule(const QString& pattern, std::optional<QString> replacement, bool regex = false)
{
    ReaderTextRule r;
    r.id = QStringLiteral("r");
    r.name = QStringLiteral("Rule");
    r.pattern = pattern;
    r.regex = regex;
    r.replacement = std::move(replacement);
    return r;
}

// Builds an untouched plan: unit i comes from source range [i, i + 1) and all units share one
// style. An offset that differs from this in a result was therefore put there by a rule.
detail::RulePlan planOf(const QString& text, std::uint32_t style = 0)
{
    detail::RulePlan plan;
    plan.text = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        plan.styles.append(style);
        plan.starts.append(static_cast<std::uint32_t>(i));
        plan.ends.append(static_cast<std::uint32_t>(i + 1));
    }
    return plan;
}

// Gives the braces a pair of parentheses inside the EXPECT macros, since the preprocessor would
// otherwise split a bare braced list at its commas.
QList<std::uint32_t> list(std::initializer_list<std::uint32_t> values)
{
    return QList<std::uint32_t>(values);
}

} // namespace

TEST(ReaderTextRule, JsonRoundTripKeepsEveryFieldInTableOrder)
{
    // The comparison below is on the exact string, so key order counts as well as values.
    // QJsonObject sorts its keys, which would put "bold" before "id" and fail here.
    const QString stored = QString::fromUtf8(
        R"([{"id":"a","name":"A","pattern":"(x)y","regex":true,"caseSensitive":false,"scope":"heading",)"
        R"("bookOnly":true,"replacement":"$1","textColor":4294901760,"highlightColor":null,"bold":true,)"
        R"("italic":false,"underline":"wavy","fontFile":"f.ttf"}])");
    const QList<ReaderTextRule> rules = ReaderTextRule::decode(stored);
    ASSERT_EQ(rules.size(), 1);
    // 4294901760 is above the signed 32-bit maximum, so the colour has to be read as an unsigned
    // ARGB value: alpha FF, red FF, green and blue 00.
    EXPECT_EQ(rules[0].textColor, 0xFFFF0000u);
    EXPECT_EQ(rules[0].fontFamily(), QStringLiteral("tarvo_user_f.ttf"));
    EXPECT_EQ(ReaderTextRule::encode(rules), stored);

    // Absent keys take their defaults and are written back as such, nulls included.
    const auto minimal = ReaderTextRule::decode(QString::fromUtf8(R"([{"id":"b","name":"B","pattern":"p"}])"));
    // This is the one flag that defaults to true; the other booleans are written back as false.
    EXPECT_TRUE(minimal[0].caseSensitive);
    EXPECT_EQ(ReaderTextRule::encode(minimal),
              QString::fromUtf8(R"([{"id":"b","name":"B","pattern":"p","regex":false,"caseSensitive":true,"scope":"all",)"
                             R"("bookOnly":false,"replacement":null,"textColor":null,"highlightColor":null,"bold":false,)"
                             R"("italic":false,"underline":"none","fontFile":null}])"));
}

TEST(ReaderTextRule, DecodeRefusesMalformedRuleLists)
{
    // In order: not JSON, an object instead of an array, an element that is no object, a missing
    // id, then a wrong type for pattern and for bold, and a negative colour. One bad rule rejects
    // the whole list.
    for (const char* text : {"nope", "{}", "[1]", R"([{"name":"n","pattern":"p"}])",
                             R"([{"id":"i","name":"n","pattern":3}])", R"([{"id":"i","name":"n","pattern":"p","bold":"yes"}])",
                             R"([{"id":"i","name":"n","pattern":"p","textColor":-1}])"}) {
        EXPECT_THROW(ReaderTextRule::decode(QString::fromUtf8(text)), FormatError) << text;
    }
}

TEST(ReaderTextRule, PatternErrorsNameTheFault)
{
    struct Case {
        QString pattern;
        bool regex;
        std::optional<QString> error;
    };
    // A pattern that can match zero characters is refused even if it is valid: "a*" may match
    // nothing, and "^" never matches anything else. The same strings are fine as literals, so "(a"
    // and "a*" pass once regex is false. Only the empty pattern is an error in both modes.
    const Case cases[] = {
        {QString(), false, QStringLiteral("empty")},
        {QStringLiteral("a*"), true, QStringLiteral("emptyMatch")},
        {QStringLiteral("^"), true, QStringLiteral("emptyMatch")},
        {QStringLiteral("(a"), true, QStringLiteral("invalid")},
        {QStringLiteral("(a"), false, std::nullopt},
        {QStringLiteral("a*"), false, std::nullopt},
        {QStringLiteral("\\u{1F600}"), true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule(c.pattern, QString(), c.regex).patternError(), c.error) << c.pattern.toStdString();
    }
}

TEST(ReaderTextRule, ScopesAndActivity)
{
    ReaderTextRule r = rule(QStringLiteral("x"), std::nullopt);
    EXPECT_FALSE(r.isActiveFor(false)) << "no replacement and no style";
    r.bold = true;
    EXPECT_TRUE(r.isActiveFor(false));
    EXPECT_TRUE(r.isActiveFor(true));
    // The argument of appliesTo says whether the text is a heading, so "body" and "heading" must
    // give opposite answers.
    r.scope = QStringLiteral("body");
    EXPECT_TRUE(r.appliesTo(false));
    EXPECT_FALSE(r.appliesTo(true));
    r.scope = QStringLiteral("heading");
    EXPECT_FALSE(r.appliesTo(false));
    EXPECT_TRUE(r.appliesTo(true));
}

TEST(ReaderTextRule, ApplyStyleChangesOnlyWhatTheRuleSets)
{
    TextStyle base;
    base.color = QColor(Qt::green);
    base.fontFamilies = QStringList{QStringLiteral("Book"), QStringLiteral("Serif")};
    base.decoration = TextDecoration{TextDecoration::lineThrough};
    base.fontSize = 18;

    // An empty replacement makes the rule a deletion but sets no style, so the base must come back
    // equal.
    ReaderTextRule plain = rule(QStringLiteral("x"), QString());
    EXPECT_EQ(plain.applyStyle(base), base);

    ReaderTextRule r = rule(QStringLiteral("x"), std::nullopt);
    r.highlightColor = 0x80FFFF00u;
    r.fontFile = QStringLiteral("hand.ttf");
    r.italic = true;
    r.underline = QStringLiteral("dashed");
    const TextStyle styled = r.applyStyle(base);
    // Without a text colour in the rule, the base green survives. The rule's font goes to the
    // front of the family list, and the book's families stay behind it as fallbacks.
    EXPECT_EQ(styled.color, base.color);
    EXPECT_EQ(styled.backgroundColor->rgba(), 0x80FFFF00u);
    EXPECT_EQ(styled.fontFamilies,
              (QStringList{QStringLiteral("tarvo_user_hand.ttf"), QStringLiteral("Book"), QStringLiteral("Serif")}));
    EXPECT_EQ(styled.italic, true);
    // Bold is off, so the weight stays unset and is not forced to a normal value.
    EXPECT_FALSE(styled.fontWeight.has_value());
    // The lines are bit flags: the underline is added to the strike-through already in the base.
    EXPECT_EQ(styled.decoration->lines, TextDecoration::lineThrough | TextDecoration::underline);
    EXPECT_EQ(styled.decorationStyle, TextDecorationStyle::dashed);
    EXPECT_EQ(styled.decorationColor, base.color) << "underline takes the text colour";
    EXPECT_EQ(styled.fontSize, 18);

    // Once the rule has its own text colour, the underline follows that colour and not the base's.
    r.textColor = 0xFF0000FFu;
    r.bold = true;
    const TextStyle coloured = r.applyStyle(base);
    EXPECT_EQ(coloured.color->rgba(), 0xFF0000FFu);
    EXPECT_EQ(coloured.decorationColor->rgba(), 0xFF0000FFu);
    EXPECT_EQ(coloured.fontWeight, 700);
}

TEST(RulePlan, AppliesRulesWithOffsetsTable)
{
    struct Case {
        const char* what;
        ReaderTextRule rule;
        QString text;
        QString expected;
        QList<std::uint32_t> starts;
        QList<std::uint32_t> ends;
    };
    ReaderTextRule insensitive = rule(QStringLiteral("CAT"), QStringLiteral("dog"));
    insensitive.caseSensitive = false;
    // Every unit of a replacement carries the whole source range of its match: "abc" at 1 to 4
    // becomes five units that all read 1 to 4. A deletion leaves a gap, so "c" keeps 2 to 3. The
    // emoji takes two UTF-16 units, hence 1 to 3. "$12" stays literal with two groups, where
    // JavaScript would insert group 1 and then "2". U+FFFC splits the text into segments, so
    // anchors match on both sides of it and a dot cannot cross it.
    const Case cases[] = {
        {"literal dot", rule(QStringLiteral("a.b"), QStringLiteral("X")), QStringLiteral("axb a.b"),
         QStringLiteral("axb X"), list({0, 1, 2, 3, 4}), list({1, 2, 3, 4, 7})},
        {"regex dot", rule(QStringLiteral("a.b"), QStringLiteral("X"), true), QStringLiteral("axb a.b"),
         QStringLiteral("X X"), list({0, 3, 4}), list({3, 4, 7})},
        {"longer replacement", rule(QStringLiteral("abc"), QStringLiteral("12345")), QStringLiteral("-abc-"),
         QStringLiteral("-12345-"), list({0, 1, 1, 1, 1, 1, 4}), list({1, 4, 4, 4, 4, 4, 5})},
        {"empty replacement", rule(QStringLiteral("b"), QString()), QStringLiteral("abc"), QStringLiteral("ac"),
         list({0, 2}), list({1, 3})},
        {"groups swap", rule(QStringLiteral("(\\w+) (\\w+)"), QStringLiteral("$2 $1 $3 $$ $12 $x"), true),
         QStringLiteral("ab cd"), QStringLiteral("cd ab $3 $ $12 $x"), {}, {}},
        {"groups literal without regex", rule(QStringLiteral("ab"), QStringLiteral("$1$$"), false),
         QStringLiteral("ab"), QStringLiteral("$1$$"), {}, {}},
        {"case folding", insensitive, QStringLiteral("Cat cAT"), QStringLiteral("dog dog"), {}, {}},
        {"anchors at placeholders", rule(QStringLiteral("^a|b$"), QStringLiteral("_"), true),
         QStringLiteral("ab\uFFFCab"), QStringLiteral("__\uFFFC__"), {}, {}},
        {"never across a placeholder", rule(QStringLiteral("a.b"), QStringLiteral("X"), true),
         QStringLiteral("a\uFFFCb"), QStringLiteral("a\uFFFCb"), {}, {}},
        {"multi-line anchors", rule(QStringLiteral("^x"), QStringLiteral("y"), true), QStringLiteral("x\nx"),
         QStringLiteral("y\ny"), {}, {}},
        {"astral characters", rule(QStringLiteral("\\u{1F600}"), QStringLiteral(":)"), true),
         QStringLiteral("a\U0001F600b"), QStringLiteral("a:)b"), list({0, 1, 1, 3}), list({1, 3, 3, 4})},
    };
    for (const Case& c : cases) {
        const auto result = planOf(c.text).apply({c.rule}, 1, false);
        // No result means no change, as in the placeholder case, so the input itself is compared.
        const QString text = result ? result->text : c.text;
        EXPECT_EQ(text, c.expected) << c.what;
        // Empty offset lists mark cases that check only the text.
        if (result && !c.starts.isEmpty()) {
            EXPECT_EQ(result->starts, c.starts) << c.what;
            EXPECT_EQ(result->ends, c.ends) << c.what;
        }
        if (result) {
            EXPECT_EQ(result->styles.size(), result->text.size()) << c.what;
        }
    }
}

TEST(RulePlan, UnchangedWhenNothingMatchesOrRulesAreUnusable)
{
    const detail::RulePlan plan = planOf(QStringLiteral("hello"));
    EXPECT_FALSE(plan.apply({rule(QStringLiteral("zzz"), QStringLiteral("y"))}, 1, false));
    EXPECT_FALSE(plan.apply({rule(QStringLiteral("l"), std::nullopt)}, 1, false)) << "inactive rule";
    // Unusable patterns are skipped without an exception, so one broken rule cannot fail the call.
    EXPECT_FALSE(plan.apply({rule(QStringLiteral("(l"), QStringLiteral("y"), true)}, 1, false)) << "invalid";
    EXPECT_FALSE(plan.apply({rule(QStringLiteral("l*"), QStringLiteral("y"), true)}, 1, false)) << "empty match";
    ReaderTextRule body = rule(QStringLiteral("l"), QStringLiteral("L"));
    body.scope = QStringLiteral("body");
    EXPECT_FALSE(plan.apply({body}, 1, true)) << "body rule in a heading";
    EXPECT_EQ(plan.apply({body}, 1, false)->text, QStringLiteral("heLLo"));
}

TEST(RulePlan, StyledRulesDecorateEachSourceStyleOnceAndChain)
{
    // Styles: "aa" in style 0, "bb" in style 1; a table of 2 entries.
    detail::RulePlan plan = planOf(QStringLiteral("aabb"));
    // Splits the run into two source styles, so that one match spans both.
    plan.styles = list({0, 0, 1, 1});
    ReaderTextRule first = rule(QStringLiteral("[ab]+"), std::nullopt, true);
    first.bold = true;
    ReaderTextRule second = rule(QStringLiteral("ab"), QStringLiteral("Z"));
    second.italic = true;
    // The second argument is the size of the style table, so new styles are numbered from 2.
    const auto result = plan.apply({first, second}, 2, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("aZb"));
    // first: 0 -> 2, 1 -> 3; second decorates 2 (the first matched unit) -> 4.
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    // Each pair is a source style and the index of the rule applied to it; the entry at position i
    // defines style 2 + i. After the first rule the styles are 2, 2, 3, 3. The second matches
    // units 1 to 3, so "Z" takes style 4 from {2, 1} and source range 1 to 3.
    EXPECT_EQ(result->applied, (QList<Pair>{{0, 0}, {1, 0}, {2, 1}}));
    EXPECT_EQ(result->styles, list({2, 4, 3}));
    EXPECT_EQ(result->starts, list({0, 1, 3}));
    EXPECT_EQ(result->ends, list({1, 3, 4}));
}

TEST(ReaderTextRule, EffectSignatureIgnoresWhatCannotMoveLines)
{
    ReaderTextRule colour = rule(QStringLiteral("x"), std::nullopt);
    colour.id = QStringLiteral("c");
    colour.textColor = 0xFFFF0000u;
    ReaderTextRule otherColour = colour;
    otherColour.textColor = 0xFF00FF00u;
    otherColour.underline = QStringLiteral("wavy");
    otherColour.id = QStringLiteral("other id");
    ReaderTextRule bold = colour;
    bold.bold = true;
    ReaderTextRule replace = rule(QStringLiteral("x"), QStringLiteral("y"));
    ReaderTextRule inactive = rule(QStringLiteral("q"), std::nullopt);

    EXPECT_EQ(ReaderTextRule::effectSignature({colour}, true), ReaderTextRule::effectSignature({otherColour}, true));
    // With true, colours and underline are left out, and a rule with nothing else to contribute
    // drops out entirely. The id never counts.
    EXPECT_EQ(ReaderTextRule::effectSignature({colour, inactive}, true), QStringLiteral("[]"));
    EXPECT_NE(ReaderTextRule::effectSignature({colour}, false), ReaderTextRule::effectSignature({otherColour}, false));
    EXPECT_NE(ReaderTextRule::effectSignature({bold}, true), ReaderTextRule::effectSignature({colour}, true));
    // The second argument defaults to false, as the colour keys show. An unset font file has no
    // key here, unlike in encode, which writes null.
    EXPECT_EQ(ReaderTextRule::effectSignature({replace, inactive}),
              QString::fromUtf8(R"([{"pattern":"x","regex":false,"caseSensitive":true,"scope":"all","replacement":"y",)"
                             R"("bold":false,"italic":false,"textColor":null,"highlightColor":null,"underline":"none"}])"));
    ReaderTextRule font = replace;
    font.fontFile = QStringLiteral("f");
    EXPECT_EQ(ReaderTextRule::effectSignature({font}, true),
              QString::fromUtf8(R"([{"pattern":"x","regex":false,"caseSensitive":true,"scope":"all","replacement":"y",)"
                             R"("bold":false,"italic":false,"fontFile":"f"}])"));
}

TEST(RulePlan, AsksTheStopCheckBeforeEverySegmentOfEveryRuleAndStopsWhenTold)
{
    const QChar object(0xFFFC);
    // Two object characters make three segments, so two rules need at least six checks.
    const detail::RulePlan plan = planOf(QStringLiteral("ab") + object + QStringLiteral("ab") + object + QStringLiteral("ab"));
    const QList<ReaderTextRule> rules{rule(QStringLiteral("a"), QStringLiteral("x")), rule(QStringLiteral("b"), QStringLiteral("y"))};
    int asked = 0;
    const auto result = plan.apply(rules, 1, false, [&asked] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("xy") + object + QStringLiteral("xy") + object + QStringLiteral("xy"));
    // A lower bound, which leaves room for further checks during a search.
    EXPECT_GE(asked, 6);

    // Told to stop in the second rule's first segment: nothing half-done comes back.
    asked = 0;
    EXPECT_THROW(plan.apply(rules, 1, false, [&asked] { return ++asked > 3; }), EcmaSearchStoppedError);
    // The first three checks answer false and the fourth true; an exact count also shows that
    // nothing asks again after the stop.
    EXPECT_EQ(asked, 4);
}
