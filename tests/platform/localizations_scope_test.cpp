/*
 * Checks how LocalizationsScope attaches localized resources to a widget tree and how widgets
 * below find them. A scope asks its delegates to load for its locale, and a lookup climbs from a
 * widget to the nearest scope. The fake delegate counts its loads and can be told to demand a
 * reload, which lets the tests see when a change of delegates loads again.
 */
#include "platform/localizations_scope.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct Greeting {
    QString text;
};

// Supports English and German; counts its loads. Loads at once unless told to wait.
class GreetingDelegate final : public LocalizationsDelegate<Greeting> {
public:
    bool isSupported(const LocaleCode& locale) const override
    {
        return locale.languageCode() == "en" || locale.languageCode() == "de";
    }
    // Gives a future that is already done, so the tests can read the resource straight after
    // creating a scope, without running an event loop.
    SharedFuture<std::shared_ptr<const Greeting>> load(const LocaleCode& locale) const override
    {
        ++loads;
        auto greeting = std::make_shared<const Greeting>(Greeting{locale.languageCode() == "de" ? "Hallo" : "Hello"});
        return SharedFuture<std::shared_ptr<const Greeting>>::ready(greeting);
    }
    bool shouldReload(const LocalizationsDelegate<Greeting>&) const override { return reload; }

    // Mutable because load() is const and still has to count.
    mutable int loads = 0;
    bool reload = false;
};

} // namespace

TEST(LocalizationsScope, WidgetsFindTheResourcesOfTheirNearestScope)
{
    // Declared before the widgets, so it is destroyed after them.
    GreetingDelegate delegate;
    QWidget root;
    auto* page = new QWidget(&root);
    auto* button = new QWidget(page);
    new LocalizationsScope(&root, LocaleCode("en"), {&delegate});
    EXPECT_EQ(LocalizationsScope::resourceOf<Greeting>(button)->text, "Hello");

    auto* inner = new LocalizationsScope(page, LocaleCode("de"), {&delegate});
    EXPECT_EQ(LocalizationsScope::resourceOf<Greeting>(button)->text, "Hallo");
    EXPECT_EQ(LocalizationsScope::resourceOf<Greeting>(&root)->text, "Hello");

    inner->setLocale(LocaleCode("fr")); // unsupported: the scope holds nothing of that type
    // The nearest scope decides alone: the lookup does not go on to the outer scope, which still
    // holds "Hello".
    EXPECT_EQ(LocalizationsScope::resourceOf<Greeting>(button), nullptr);
    EXPECT_EQ(LocalizationsScope::resourceOf<int>(&root), nullptr);

    QWidget outside;
    EXPECT_EQ(LocalizationsScope::of(&outside), nullptr);
    EXPECT_EQ(LocalizationsScope::resourceOf<Greeting>(&outside), nullptr);
}

TEST(LocalizationsScope, NewDelegatesReloadOnlyWhenTheyAskTo)
{
    GreetingDelegate first;
    GreetingDelegate second;
    QWidget root;
    auto* scope = new LocalizationsScope(&root, LocaleCode("en"), {&first});
    const auto loaded = scope->resource<Greeting>();
    EXPECT_EQ(first.loads, 1);

    scope->setDelegates({&second});
    // The new delegate supports the locale but does not ask for a reload, so the resource loaded
    // by the first one stays.
    EXPECT_EQ(second.loads, 0);
    EXPECT_EQ(scope->resource<Greeting>(), loaded);

    GreetingDelegate third;
    third.reload = true;
    scope->setDelegates({&third});
    EXPECT_EQ(third.loads, 1);
    // Both delegates give the text "Hello", so only the identity of the object shows that it was
    // loaded anew.
    EXPECT_NE(scope->resource<Greeting>(), loaded);

    // With no delegate left for the type, the resource goes away too.
    scope->setDelegates({});
    EXPECT_EQ(scope->resource<Greeting>(), nullptr);
}
