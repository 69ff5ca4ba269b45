#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <QFile>

using namespace paragraph_test;

namespace {

// What fontconfig itself matches for one character, asked as the fallback lookup used to
// ask it: a pattern with the character, the style and the colour wish.
std::shared_ptr<FontFace> fontconfigsFallback(FcConfig* config, char32_t codePoint, int weight, bool italic, bool emoji)
{
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, FcChar32(codePoint));
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (emoji) {
        FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::shared_ptr<FontFace> face;
    FcChar8* path = nullptr;
    int index = 0;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        face = SystemFonts::instance().file(QFile::decodeName(reinterpret_cast<const char*>(path)), index & 0xFFFF);
    }
    if (match) {
        FcPatternDestroy(match);
    }
    FcCharSetDestroy(charset);
    FcPatternDestroy(pattern);
    return face && face->covers(codePoint) ? face : nullptr;
}

QString describe(const std::shared_ptr<FontFace>& face)
{
    return face ? face->familyName() + QStringLiteral(" ") + QString::number(face->weight()) : QStringLiteral("(none)");
}

// Every fallback the fonts give is fontconfig's own match for that character.
void expectFontconfigsAnswers(FcConfig* config)
{
    struct Case {
        char32_t codePoint;
        bool colour;
        bool emoji;  // what the lookup makes of it: asked for colour, or emoji by default
    };
    const Case cases[] = {
        {U'A', false, false},          {U'\u00E9', false, false},     {U'\u0416', false, false},
        {U'\u4E00', false, false},     {U'\u9F98', false, false},     {U'\uAC00', false, false},
        {U'\u3042', false, false},     {U'\uFF01', false, false},     {U'\u0628', false, false},
        {U'\u0E01', false, false},     {U'\u05D0', false, false},     {U'\U0001D11E', false, false},
        {U'\U0001F600', false, true},  {U'\u263A', false, false},     {U'\u263A', true, true},
        {U'\uE000', false, false},     {U'\U0010FFFD', false, false}, {U'\U0002A6D6', false, false},
        // Characters of the blocks a preparation works out ahead, one by one.
        {U'\u6F22', false, false},     {U'\u9FA5', false, false},     {U'\uD55C', false, false},
        {U'\u3000', false, false},     {U'\u30FC', false, false},     {U'\u2026', false, false},
        {U'\u203B', false, false},     {U'\u32A4', false, false},     {U'\uFF5E', false, false},
        {U'\u9FFF', false, false},     {U'\u2060', false, false},
    };
    struct Style {
        int weight;
        bool italic;
    };
    for (const Style style : {Style{400, false}, Style{700, false}, Style{700, true}, Style{300, false}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << "U+" << unsigned(c.codePoint) << std::dec << " weight "
                                            << style.weight << (style.italic ? " italic" : "") << (c.colour ? " colour" : ""));
            const auto expected = fontconfigsFallback(config, c.codePoint, style.weight, style.italic, c.emoji);
            const auto actual = SystemFonts::instance().fallback(c.codePoint, style.weight, style.italic, c.colour);
            EXPECT_EQ(actual.get(), expected.get()) << describe(actual).toStdString() << " instead of "
                                                    << describe(expected).toStdString();
        }
    }
}

const QString pinnedConfig = fixturePath(QStringLiteral("paragraph/fonts.conf"));

}  // namespace

TEST(SystemFontsTest, EachFallbackIsFontconfigsOwnMatchForThatCharacter)
{
    ASSERT_TRUE(SystemFonts::instance().useConfigFile(pinnedConfig));
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(QFile::encodeName(pinnedConfig).constData()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    expectFontconfigsAnswers(config);
    // The CJK faces are found at all, or the comparison above proves little.
    ASSERT_TRUE(SystemFonts::instance().fallback(U'\u4E00', 400, false));
    EXPECT_TRUE(SystemFonts::instance().fallback(U'\u4E00', 400, false)->familyName().startsWith(QStringLiteral("Noto Sans CJK")));
    FcConfigDestroy(config);
}

TEST(SystemFontsTest, APreparedConfigurationAnswersAsTheSystemsOwnAndALookupWhileItRunsWaitsForIt)
{
    SystemFonts& fonts = SystemFonts::instance();
    FcConfig* system = FcInitLoadConfigAndFonts();
    ASSERT_TRUE(system);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "looked up after the preparation answered" : "looked up while it still runs");
        fonts.forgetConfiguration();
        fonts.prepareInBackground();
        EXPECT_TRUE(fonts.preparing());
        const int generation = fonts.generation();
        if (answered) {
            ASSERT_TRUE(processEventsUntil([&fonts] { return !fonts.preparing(); }));
        }
        expectFontconfigsAnswers(system);
        EXPECT_FALSE(fonts.preparing());
        EXPECT_EQ(fonts.generation(), generation) << "taking the prepared configuration dropped lookups";
        // A second call has nothing to do once a configuration is there.
        fonts.prepareInBackground();
        EXPECT_FALSE(fonts.preparing());
        drainEvents();
    }
    // A pinned configuration wins over a preparation still on its way.
    fonts.forgetConfiguration();
    fonts.prepareInBackground();
    ASSERT_TRUE(fonts.useConfigFile(pinnedConfig));
    EXPECT_FALSE(fonts.preparing());
    drainEvents();
    FcConfigDestroy(system);
    FcConfig* pinned = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(pinned, reinterpret_cast<const FcChar8*>(QFile::encodeName(pinnedConfig).constData()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(pinned));
    expectFontconfigsAnswers(pinned);
    FcConfigDestroy(pinned);
}

// The first page of a Japanese book, regular and bold: every font it needs from the system
// is a lookup the preparation made, so this thread never goes to fontconfig, whether the
// page comes after the preparation answered or while it still runs.
TEST(SystemFontsTest, APreparationLeavesTheLookupsOfACjkPageMade)
{
    SystemFonts& fonts = SystemFonts::instance();
    const QString page = QStringLiteral("吾輩は猫である。名前はまだ無い。\u3000「どこで生れたか、とんと見当がつかぬ」"
                                        "ニャーニャー泣いていた事だけは記憶している。ＡＢＣ！한국어 Latin text, 2024.");
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "after the preparation answered" : "while it still runs");
        fonts.forgetConfiguration();
        fonts.prepareInBackground();
        if (answered) {
            ASSERT_TRUE(processEventsUntil([&fonts] { return !fonts.preparing(); }));
        }
        const int calls = fonts.fontconfigCalls();
        for (const int weight : {400, 700}) {
            FontResolver& resolver = FontResolver::instance();
            const auto& faces = resolver.faces({}, weight, false);
            ASSERT_FALSE(faces.empty());
            for (const char32_t codePoint : page.toUcs4()) {
                const auto face = resolver.faceFor(codePoint, faces, weight, false);
                ASSERT_TRUE(face && face->covers(codePoint)) << std::hex << "U+" << unsigned(codePoint);
                EXPECT_EQ(fonts.fontconfigCalls(), calls) << "went to fontconfig for U+" << std::hex << unsigned(codePoint)
                                                          << std::dec << " at weight " << weight;
            }
        }
        EXPECT_FALSE(fonts.preparing());
        // The counter does count: a style nothing prepared goes to fontconfig.
        fonts.fallback(U'\u4E00', 300, true);
        EXPECT_GT(fonts.fontconfigCalls(), calls);
        drainEvents();
    }
}

// Fallbacks worked out on a thread of their own are fontconfig's own matches, whether this
// thread had the index and styles they need or not (the worker builds them then), and
// afterwards those lookups neither go to fontconfig here nor open a font file here;
// answers that arrive after the lookups were forgotten are dropped.
TEST(SystemFontsTest, FallbacksPreparedInBackgroundAnswerAsLookupsHere)
{
    SystemFonts& fonts = SystemFonts::instance();
    struct Case {
        SystemFonts::FallbackQuery query;
        bool emoji;  // what the lookup makes of it
    };
    const Case cases[] = {
        {{U'\u4E00', 400, false, false}, false},    {{U'\u3042', 700, false, false}, false},
        {{U'\u0628', 400, true, false}, false},     {{U'\u263A', 400, false, true}, true},
        {{U'\U0001F600', 400, false, false}, true}, {{U'\u263A', 400, false, false}, false},
        {{U'A', 300, false, false}, false},         {{U'\U0010FFFD', 400, false, false}, false},
        {{U'\u4E01', 400, false, false}, false},
    };
    std::vector<SystemFonts::FallbackQuery> queries;
    for (const Case& c : cases) {
        queries.push_back(c.query);
    }
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(QFile::encodeName(pinnedConfig).constData()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    for (const bool stylesHere : {false, true}) {
        SCOPED_TRACE(stylesHere ? "the index and styles made here" : "nothing made here");
        ASSERT_TRUE(fonts.useConfigFile(pinnedConfig));  // forgets the lookups
        if (stylesHere) {
            for (const SystemFonts::FallbackQuery& q : queries) {
                fonts.fallback(U'B', q.weight, q.italic, q.colour);
            }
        }
        runTask(fonts.prepareFallbacksInBackground(queries));
        const int calls = fonts.fontconfigCalls();
        const int opened = fonts.filesOpened();
        std::vector<std::shared_ptr<FontFace>> prepared;
        for (const SystemFonts::FallbackQuery& q : queries) {
            prepared.push_back(fonts.fallback(q.codePoint, q.weight, q.italic, q.colour));
        }
        EXPECT_EQ(fonts.fontconfigCalls(), calls) << "a prepared fallback went to fontconfig here";
        EXPECT_EQ(fonts.filesOpened(), opened) << "a prepared fallback opened its file here";
        for (size_t i = 0; i < std::size(cases); ++i) {
            const SystemFonts::FallbackQuery& q = cases[i].query;
            const auto expected = fontconfigsFallback(config, q.codePoint, q.weight, q.italic, cases[i].emoji);
            EXPECT_EQ(prepared[i].get(), expected.get()) << std::hex << "U+" << unsigned(q.codePoint) << ": "
                                                         << describe(prepared[i]).toStdString() << " instead of "
                                                         << describe(expected).toStdString();
        }
        EXPECT_TRUE(prepared[0] && prepared[1] && prepared[4]);
        EXPECT_FALSE(prepared[7]) << "a private-use character no font has";
    }
    FcConfigDestroy(config);

    // Forgotten while the worker matches: its answers belong to the old lookups.
    ASSERT_TRUE(fonts.useConfigFile(pinnedConfig));
    QCoro::Task<> late = fonts.prepareFallbacksInBackground(queries);
    fonts.clearLookups();
    runTask(std::move(late));
    const int calls = fonts.fontconfigCalls();
    EXPECT_TRUE(fonts.fallback(U'\u4E00', 400, false));
    EXPECT_GT(fonts.fontconfigCalls(), calls) << "a forgotten lookup's answer was kept";
}

// Families looked up on a thread of their own give what this thread's own lookups give
// (the face of the family, none for a family the fonts lack, the generic names' faces),
// after which these lookups never go to fontconfig here; answers that arrive after the
// lookups were forgotten are dropped.
TEST(SystemFontsTest, FamiliesLookedUpInBackgroundAnswerAsLookupsHere)
{
    SystemFonts& fonts = SystemFonts::instance();
    ASSERT_TRUE(fonts.useConfigFile(pinnedConfig));
    const std::vector<SystemFonts::FamilyQuery> queries = {
        {QStringLiteral("DejaVu Serif"), 400, false},     {QStringLiteral("dejavu sans mono"), 700, false},
        {QStringLiteral("Nowhere Grotesk"), 400, false},  {QStringLiteral("serif"), 700, true},
        {QStringLiteral("sans-serif"), 400, false},       {QStringLiteral("Noto Sans CJK JP"), 700, false},
    };
    std::vector<std::shared_ptr<FontFace>> here;
    for (const SystemFonts::FamilyQuery& q : queries) {
        here.push_back(fonts.family(q.name, q.weight, q.italic));
    }
    ASSERT_TRUE(here[0] && here[1] && here[3] && here[4] && here[5]);
    EXPECT_FALSE(here[2]) << "a family the fonts lack has no face";

    ASSERT_TRUE(fonts.useConfigFile(pinnedConfig));  // forgets the lookups
    for (const SystemFonts::FamilyQuery& q : queries) {
        EXPECT_FALSE(fonts.knowsFamily(q.name, q.weight, q.italic)) << q.name.toStdString();
    }
    runTask(fonts.lookUpInBackground(queries));
    const int calls = fonts.fontconfigCalls();
    for (size_t i = 0; i < queries.size(); ++i) {
        const SystemFonts::FamilyQuery& q = queries[i];
        EXPECT_TRUE(fonts.knowsFamily(q.name, q.weight, q.italic)) << q.name.toStdString();
        EXPECT_EQ(fonts.family(q.name, q.weight, q.italic), here[i]) << q.name.toStdString();
    }
    EXPECT_EQ(fonts.fontconfigCalls(), calls) << "a looked-up family went to fontconfig again";

    // Forgotten while the worker matches: its answers belong to the old lookups.
    ASSERT_TRUE(fonts.useConfigFile(pinnedConfig));
    QCoro::Task<> late = fonts.lookUpInBackground(queries);
    fonts.clearLookups();
    runTask(std::move(late));
    for (const SystemFonts::FamilyQuery& q : queries) {
        EXPECT_FALSE(fonts.knowsFamily(q.name, q.weight, q.italic)) << q.name.toStdString();
    }
}
