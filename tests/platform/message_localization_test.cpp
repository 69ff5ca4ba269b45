/*
 * Checks the path from a message key to its translated text. A MessageRegistry finds the table for
 * a locale through a finder function, the MessageLookup table finds the entry, and the entry fills
 * in its arguments. MessageLocalization sits on top and returns the caller's default text when a
 * step has no answer. Two small tables, French and German, serve all the tests.
 */
#include "platform/message_localization.h"
#include "platform/message_lookup.h"
#include "platform/message_registry.h"

#include <gtest/gtest.h>

namespace {

// The flag at the end of a row says whether the text is a pattern that takes arguments.
constexpr MessageLookup::Source frenchPairs[] = {
    {u"close", u"Fermer", false},
    {u"notesCount", u"{0} notes (fr)", true},
};
constexpr MessageLookup::Source germanPairs[] = {
    {u"close", u"Schließen", false},
};

const MessageLookup& french()
{
    // Built on the first call and kept, so the address stays the same and the tests can compare
    // tables by pointer.
    static const MessageLookup table(QStringLiteral("fr"), frenchPairs);
    return table;
}

const MessageLookup& german()
{
    static const MessageLookup table(QStringLiteral("de"), germanPairs);
    return table;
}

const MessageLookup* findTable(const QString& name)
{
    if (name == "fr") {
        return &french();
    }
    if (name == "de") {
        return &german();
    }
    // Stands for a locale without a table.
    return nullptr;
}

} // namespace

TEST(MessageLookup, FormatWritesArgumentsInOnePass)
{
    struct Case {
        QString pattern;
        QStringList arguments;
        QString expected;
    };
    // Thirteen arguments have the indices 0 to 12, so {12} checks a number of two digits at the
    // upper edge. Unclosed braces and other uses of braces or dollar signs pass through as they
    // are.
    const std::vector<Case> cases = {
        {"{0} h {1} min {2} s", {"1", "2", "3"}, "1 h 2 min 3 s"},
        {"{1} then {0}", {"a", "b"}, "b then a"},
        {"{0}", {"{1}"}, "{1}"},               // an argument is never read as a pattern
        {"{0} {1}", {"x"}, "x {1}"},           // no argument: the placeholder stays
        {"$0, $$ and {x}", {"y"}, "$0, $$ and {x}"},
        {"{", {"a"}, "{"},
        {"{0", {"a"}, "{0"},
        {"{12}", QStringList(13, "z"), "z"},
        {"", {"a"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageLookup::format(c.pattern, c.arguments), c.expected) << c.pattern.toStdString();
    }
}

TEST(MessageLookup, EntriesKeepTheirKindAndMissingKeysHaveNone)
{
    const MessageLookup& table = french();
    // Has to be an ASSERT, since the entry is dereferenced below.
    ASSERT_NE(table.entry("close"), nullptr);
    EXPECT_FALSE(table.entry("close")->takesArguments());
    EXPECT_EQ(table.entry("close")->apply({}), "Fermer");
    EXPECT_EQ(table.entry("notesCount")->apply({"7"}), "7 notes (fr)");
    EXPECT_EQ(table.entry("open"), nullptr);
    EXPECT_EQ(table.messages().size(), 2);
}

TEST(MessageLocalization, FallsBackToTheDefaultTextWhereNoTableOrEntryAnswers)
{
    MessageLocalization intl;
    // Uninitialised: every text is its default, and the default locale stays unread.
    EXPECT_EQ(intl.message("Close", "close"), "Close");
    EXPECT_EQ(intl.defaultLocale(), "en_US");

    // Only registers the table. It is the default locale set next that selects it, with fr_FR
    // falling back to fr.
    intl.initializeLookup().addLocale("fr", &findTable);
    intl.setDefaultLocale("fr_FR");
    EXPECT_EQ(intl.message("Close", "close"), "Fermer");
    EXPECT_EQ(intl.message("3 notes", "notesCount", {"3"}), "3 notes (fr)");
    EXPECT_EQ(intl.message("Open", "open"), "Open"); // the table lacks the key

    intl.setDefaultLocale("it");
    EXPECT_EQ(intl.message("Close", "close"), "Close"); // no table for the locale
}

TEST(MessageRegistry, ResolvesByNameCanonicalAndShortFormAndForgetsAStaleMemory)
{
    MessageRegistry registry;
    int finds = 0;
    const auto counting = [&finds](const QString& name) {
        ++finds;
        return findTable(name);
    };
    // Asked before anything is registered, so a miss must not stop a later registration from
    // working.
    EXPECT_EQ(registry.resolve("de_DE"), nullptr);
    registry.addLocale("de", counting);
    EXPECT_EQ(registry.resolve("de_AT"), &german());
    registry.addLocale("fr", counting);
    registry.addLocale("fr", counting);
    // One call each for de and fr: adding fr a second time does not run the finder again, and
    // resolving de_AT did not either.
    EXPECT_EQ(finds, 2);
    EXPECT_EQ(registry.resolve("fr-ca"), &french());
    EXPECT_EQ(registry.resolve("fr"), &french());
    EXPECT_EQ(registry.resolve("it"), nullptr);

    registry.addLocale("it", counting); // no table: nothing stored
    // The finder ran and returned null, and the name must not look registered afterwards.
    EXPECT_FALSE(registry.holds("it"));

    // A memory of exactly the registered name is dropped.
    MessageRegistry fresh;
    // The miss comes first on purpose: if it were remembered for good, the resolve after addLocale
    // would still give null.
    EXPECT_EQ(fresh.resolve("fr"), nullptr);
    fresh.addLocale("fr", counting);
    EXPECT_EQ(fresh.resolve("fr"), &french());
}
