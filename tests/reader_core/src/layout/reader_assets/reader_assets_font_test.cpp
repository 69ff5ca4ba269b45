/*
 * Checks how a ReaderAssets store turns the font rules of a book into registered families and how
 * text styles pick those families up. A test builds a FontStore, whose fake publication holds a
 * handwritten and a plain font, runs loadFonts() with some rules and then asks the store for
 * family names and fallbacks. The names are compared with hashes computed here from the same
 * bytes. The registry, Qt's font database and the system font notifier are shared by the whole
 * process, so the tests compare against values taken beforehand.
 */
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/system_font_changes.h"
#include "reader_core/src/layout/reader/reader_text_style.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_font_fallback/reader_font_fallback.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>

using assets_test::FakePublication;

namespace {

QByteArray readFixture(const QString& name)
{
    QFile file(fixturePath(name));
    // An EXPECT, since the fatal ASSERT macros need a function that returns void. With a missing
    // fixture the test is marked as failed but runs on with empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

CssFontFace face(QString family, QStringList sources, QString weight = QStringLiteral("normal"))
{
    CssFontFace rule;
    rule.family = std::move(family);
    rule.sources = std::move(sources);
    rule.weight = std::move(weight);
    return rule;
}

struct FontStore {
    // Declared before assets because members are initialised in this order and assets is built
    // from it.
    std::shared_ptr<FakePublication> publication = std::make_shared<FakePublication>();
    ReaderAssets assets{publication};

    FontStore()
    {
        publication->resources.insert(QStringLiteral("fonts/hand.ttf"), readFixture(QStringLiteral("reader_assets/hand.ttf")));
        publication->resources.insert(QStringLiteral("fonts/plain.woff"), readFixture(QStringLiteral("paragraph/dejavu-ascii.woff")));
    }
};

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(ReaderAssetsFonts, BookFontsAreRegisteredPrivately)
{
    // Taken before the store loads anything, so the comparison below shows whether a book font
    // leaked into the application's own list.
    const QStringList appFamilies = QFontDatabase::families();
    FontStore store;
    runTask(store.assets.loadFonts({face(QStringLiteral("Book Hand"), {QStringLiteral("fonts/hand.ttf")})}));
    // Declared as "Book Hand" and asked for in capitals: family names match without regard to
    // case.
    const QString registered = store.assets.family(QStringLiteral("BOOK HAND"));
    const QByteArray file = store.publication->resources.value(QStringLiteral("fonts/hand.ttf"));
    // The name is a hash of hashes: the SHA-256 of each file as hex text, then the SHA-256 of that
    // text. With one file there is no separator in it.
    EXPECT_EQ(registered, QStringLiteral("tarvo_") + sha(sha(file).toUtf8()));
    EXPECT_TRUE(FontRegistry::instance().hasFamily(registered));
    // The family name stored inside the font file shows that the registered name leads to this
    // very font.
    EXPECT_EQ(FontRegistry::instance().match(registered, 400, false)->familyName(), QStringLiteral("Tarvo Hand Test"));
    EXPECT_EQ(QFontDatabase::families(), appFamilies) << "the app's fonts stay as they were";
    EXPECT_FALSE(QFontDatabase::families().contains(QStringLiteral("Tarvo Hand Test")));

    const int generation = store.assets.punctuationMetrics().generation();
    EXPECT_GE(generation, 1) << "registering fonts clears the punctuation metrics";

    // Another section with the same rules reads nothing and maps to the same family; so
    // does another store (the name depends only on the files).
    runTask(store.assets.loadFonts({face(QStringLiteral("Book Hand"), {QStringLiteral("fonts/hand.ttf")})}));
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("fonts/hand.ttf")), 1);
    FontStore other;
    runTask(other.assets.loadFonts({face(QStringLiteral("Other Name"), {QStringLiteral("fonts/hand.ttf")})}));
    EXPECT_EQ(other.assets.family(QStringLiteral("other name")), registered);
}

TEST(ReaderAssetsFonts, SourcesFallBackAndFamiliesGroup)
{
    FontStore store;
    // The first two rules differ only in the case of the name, so they form one family. The first
    // skips its missing source and takes plain.woff, the second adds hand.ttf as bold, and the
    // third has no source that loads.
    runTask(store.assets.loadFonts({face(QStringLiteral("Text"), {QStringLiteral("fonts/missing.ttf"), QStringLiteral("fonts/plain.woff")}),
                                    face(QStringLiteral("text"), {QStringLiteral("fonts/hand.ttf")}, QStringLiteral("bold")),
                                    face(QStringLiteral("Nothing"), {QStringLiteral("fonts/gone.ttf")})}));
    const QString registered = store.assets.family(QStringLiteral("TEXT"));
    const auto& resources = store.publication->resources;
    // The file hashes are joined with '|' in the order of the rules before the second hash, so
    // plain.woff comes first. The source that failed leaves no trace in the name.
    EXPECT_EQ(registered, QStringLiteral("tarvo_")
                              + sha((sha(resources.value(QStringLiteral("fonts/plain.woff"))) + u'|'
                                     + sha(resources.value(QStringLiteral("fonts/hand.ttf"))))
                                        .toUtf8()));
    // Weight 400 picks the normal rule, not the bold one, so the plain font answers.
    EXPECT_EQ(FontRegistry::instance().match(registered, 400, false)->familyName(), QStringLiteral("DejaVu Sans"));
    // A group with a plain file is not handwritten; an unloadable family stays as named.
    EXPECT_TRUE(store.assets.fallbackFamilies(registered).isEmpty());
    EXPECT_EQ(store.assets.family(QStringLiteral("Nothing")), QStringLiteral("Nothing"));

    // A failed source is never read again by this store, even in another group.
    runTask(store.assets.loadFonts({face(QStringLiteral("Again"), {QStringLiteral("fonts/missing.ttf"), QStringLiteral("fonts/hand.ttf")}),
                                    face(QStringLiteral("Nothing"), {QStringLiteral("fonts/gone.ttf")})}));
    // Both counts stay at 1 although the rules were loaded twice, while "Again" still gets a
    // family from its second source.
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("fonts/missing.ttf")), 1);
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("fonts/gone.ttf")), 1);
    EXPECT_TRUE(store.assets.family(QStringLiteral("again")).startsWith(QStringLiteral("tarvo_")));
}

TEST(ReaderAssetsFonts, HandwrittenFamiliesGetScriptFallbacks)
{
    FontStore store;
    runTask(store.assets.loadFonts({face(QStringLiteral("Hand"), {QStringLiteral("fonts/hand.ttf")})}));
    const QString registered = store.assets.family(QStringLiteral("Hand"));
    EXPECT_EQ(store.assets.fallbackFamilies(registered), ReaderFontFallback::handwritingFallbacks());
    EXPECT_TRUE(store.assets.fallbackFamilies(QStringLiteral("Georgia")).isEmpty());
    EXPECT_EQ(store.assets.family(QStringLiteral("Georgia")), QStringLiteral("Georgia"));
    // A name with the tarvo_ prefix that this store did not register passes through unchanged,
    // like any other unknown name.
    EXPECT_EQ(store.assets.family(QStringLiteral("tarvo_user_my.ttf")), QStringLiteral("tarvo_user_my.ttf"));

    struct Case {
        QString fontFamily;
        QStringList families;
    };
    // The handwriting fallbacks are added when "Hand" stands alone. With "serif" after it the list
    // stays as the book wrote it, apart from the registered name in place of "Hand", and Georgia
    // gains nothing.
    for (const Case& c : {Case{"Hand", QStringList{registered, "Apple Chancery", "Snell Roundhand", "Segoe Script", "cursive"}},
                          Case{"\"Hand\", serif", QStringList{registered, "serif"}}, Case{"Georgia", QStringList{"Georgia"}}}) {
        CssValueMap values;
        values.set(QStringLiteral("font-family"), std::make_shared<CssValue>(c.fontFamily));
        const CssComputedStyle style(values, {}, {});
        const auto text = ReaderTextStyle::fromCss(style, ReaderTextStyleSettings{}, &store.assets);
        EXPECT_EQ(text.textStyle.fontFamilies, c.families) << c.fontFamily.toStdString();
    }
}

TEST(ReaderAssetsFonts, TheLayoutsTextStyleReadsItsSettingsAndTheAssets)
{
    FontStore store;
    runTask(store.assets.loadFonts({face(QStringLiteral("Hand"), {QStringLiteral("fonts/hand.ttf")})}));
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(600, 800);
    // Leaves a column of 600 - 50 - 50 = 500, the width that the percentage indent below is taken
    // from.
    settings.padding = QMarginsF(50, 0, 50, 0);
    settings.fontSize = 20;
    settings.lineHeight = 1.4;
    settings.fontFamily = QStringLiteral("tarvo_user_my.ttf");
    settings.coverFont = true;
    settings.textColor = QColor(0x12, 0x34, 0x56);
    settings.globalUnderline = QStringLiteral("dashed");
    settings.isDark = true;
    CssValueMap values;
    // The last value is no valid colour on purpose: the text must then take the colour from the
    // settings.
    for (const auto& [name, value] : {std::pair{"font-family", "Hand"}, std::pair{"font-size", "1.5em"},
                                      std::pair{"text-indent", "10%"}, std::pair{"color", "no colour"}}) {
        values.set(QString::fromUtf8(name), std::make_shared<CssValue>(QString::fromUtf8(value)));
    }
    const auto text = ReaderTextStyle::fromCss(CssComputedStyle(values, {}, {}), settings, store.assets);
    // With coverFont set, the family of the settings leads, the book's own family follows, and the
    // handwriting fallbacks of that one come last.
    QStringList families{QStringLiteral("tarvo_user_my.ttf"), store.assets.family(QStringLiteral("Hand"))};
    families += ReaderFontFallback::handwritingFallbacks();
    EXPECT_EQ(text.textStyle.fontFamilies, families);
    // 1.5em of the settings' size: 1.5 x 20 = 30.
    EXPECT_EQ(text.textStyle.fontSize, 30);
    EXPECT_EQ(text.textStyle.height, 1.4);
    EXPECT_EQ(text.indent, 50) << "a tenth of the 500 wide column";
    EXPECT_EQ(text.textStyle.color, settings.textColor);
    EXPECT_EQ(text.textStyle.decorationStyle, TextDecorationStyle::dashed);
    EXPECT_EQ(text.textStyle.decorationColor, settings.textColor);

    // Lengths resolve in the section's environment: its viewport and font size.
    const auto environment = ReaderTextStyleSettings::of(settings).environment;
    // The full viewport, not the 500 wide column that percentages use.
    EXPECT_EQ(environment.width, 600);
    EXPECT_EQ(environment.fontSize, 20);
    EXPECT_TRUE(environment.dark);
}

TEST(ReaderAssetsFonts, SystemFontChangesClearThePunctuationMetricsUntilDisposed)
{
    int changes = 0;
    // A listener of the test's own, whose count tells when a notification has been delivered.
    auto subscription = SystemFontChanges::instance().listen([&changes]() { ++changes; });
    FontStore store;
    const int before = store.assets.punctuationMetrics().generation();
    SystemFontChanges::instance().notifyChanged();
    // Delivery needs the event loop to run, so the generation is read after the count has moved
    // and not straight after notifyChanged().
    EXPECT_TRUE(processEventsUntil([&]() { return changes == 1; }));
    EXPECT_EQ(store.assets.punctuationMetrics().generation(), before + 1);
    store.assets.dispose();
    const int disposed = store.assets.punctuationMetrics().generation();
    // One step for the notification and one for dispose().
    EXPECT_EQ(disposed, before + 2) << "dispose clears them too";
    SystemFontChanges::instance().notifyChanged();
    // Waiting for the second delivery matters: without it the unchanged generation below could
    // just mean that the notification was still on its way.
    EXPECT_TRUE(processEventsUntil([&]() { return changes == 2; }));
    EXPECT_EQ(store.assets.punctuationMetrics().generation(), disposed) << "no longer subscribed";
    // Nothing changed in fontconfig's files since it loaded them.
    EXPECT_FALSE(SystemFontChanges::instance().checkNow());
}
