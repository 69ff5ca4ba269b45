/*
 * Loads style sheets from an in-memory source for small XHTML documents and checks the rules, font
 * faces and errors that come out, then the computed styles of single elements. Many tests go
 * through a fixture that puts the CSS in one linked file, loads it and looks styles up by element
 * id. The sharing tests compare each style with a fresh cascade from the root down. Several checks
 * compare addresses and not just values, because rules and equal styles are expected to be one
 * shared object. The last tests cover resource paths and which borders draw.
 */
#include "css_test_support.h"

#include "reader_core/src/css/css_border.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

// The view most tests use: 800 wide, 600 high, with 16 as the size that font-size medium resolves
// to. Tests that depend on the environment pass one of their own.
const CssEnvironment kSheetEnv{800, 600, 16, false};

// Runs the loading coroutine to its end, so a test can stay a plain function; an exception from
// the load comes out of this call.
std::shared_ptr<ReaderStyleSheet> load(const std::shared_ptr<MemoryCssSource>& source, const ReaderDocument& document)
{
    return runTask(ReaderStyleSheet::load(source, document));
}

QString value(const CssComputedStylePtr& style, const char* property)
{
    return style->operator[](QString::fromLatin1(property)).value_or(QStringLiteral("<none>"));
}

// One linked sheet and one document, kept alive together: the nodes that lookups pass to the sheet
// belong to the document, so it must live as long as the fixture is asked for styles.
struct Fixture {
    std::shared_ptr<MemoryCssSource> source = std::make_shared<MemoryCssSource>();
    ReaderDocumentPtr document;
    std::shared_ptr<ReaderStyleSheet> sheet;

    // The file has to be in the source before the load, which reads it. The document's path is
    // OEBPS/Text/c.xhtml, so ../Styles/s.css leads to the key inserted here.
    Fixture(const QString& css, const QString& body)
    {
        source->files.insert(QStringLiteral("OEBPS/Styles/s.css"), css);
        document = xhtml(body, QStringLiteral("<link rel=\"stylesheet\" href=\"../Styles/s.css\"/>"));
        sheet = load(source, *document);
    }
    // Looks the element up by id and gives its style with what its ancestors pass down. A
    // pseudo-element is named without colons, as in "before"; without a name the element itself is
    // meant.
    CssComputedStylePtr operator()(const char* id, const CssEnvironment& env = kSheetEnv,
                                   std::optional<QString> pseudo = std::nullopt)
    {
        return styleOf(*sheet, byId(*document, QString::fromLatin1(id)), env, pseudo);
    }
};

TEST(ReaderStyleSheetLoad, collectsLinksStylesImportsMediaAndFontFaces)
{
    // main.css pulls in base.css under a media condition and a file that does not exist, and mixes
    // rules with at-rules that give none. The document adds a style element in the head and one in
    // the body, to fix the order between the sources.
    auto source = std::make_shared<MemoryCssSource>();
    source->files.insert(QStringLiteral("OEBPS/Styles/main.css"),
                         QStringLiteral("@import url(base.css) screen;\n@import \"missing.css\";\n"
                                        "@media print { p { color: red } }\n@page { margin: 0 }\n@supports (x:y) { p {} }\n"
                                        "@font-face { font-family: \"Body Font\"; src: url(../Fonts/a.ttf) format(\"truetype\"),"
                                        " local(x), url('../Fonts/b.woff') }\n@font-face { src: url(c.ttf) }\n"
                                        "@font-face { font-family: F; font-weight: bold; font-style: italic }\n"
                                        "h1, h2 { color: blue }"));
    source->files.insert(QStringLiteral("OEBPS/Styles/base.css"), QStringLiteral("body { margin: 0 } p { a: }"));
    auto document = xhtml(QStringLiteral("<p>x</p><style>/* late */ em { color: green }</style>"),
                          QStringLiteral("<link rel=\"alternate stylesheet\" href=\"../Styles/main.css\"/>"
                                         "<link rel=\"Stylesheet\" href=\"../Styles/other.css\"/>"
                                         "<link rel=\"stylesheet\"/><style>p { margin: 0 }</style><style></style>"));
    auto sheet = load(source, *document);

    // Each entry is the selector and its number of media conditions: the two rules of base.css
    // carry the import's screen, the next p carries print, and the rest have none. A condition is
    // stored with the rule and not judged at load, so the print rule is listed too.
    QStringList selectors;
    for (const auto& rule : sheet->rules()) {
        selectors.append(rule.selector->text + u'/' + QString::number(rule.media.size()));
    }
    EXPECT_EQ(selectors, (QStringList{"body/1", "p/1", "p/1", "h1/0", "h2/0", "p/0", "em/0"}));
    // A selector list becomes one rule per selector, and h1 and h2 point to the same declarations
    // instead of holding a copy each.
    EXPECT_EQ(sheet->rules()[3].declarations, sheet->rules()[4].declarations);
    // A value remembers the file it was written in, not the one that imported it, because a
    // relative url() inside it must be resolved from there. For a style element that file is the
    // document.
    EXPECT_EQ(sheet->rules()[0].declarations->front().value->basePath(), QStringLiteral("OEBPS/Styles/base.css"));
    EXPECT_EQ(sheet->rules()[6].declarations->front().value->basePath(), QStringLiteral("OEBPS/Text/c.xhtml"));
    EXPECT_EQ(sheet->basePath(), QStringLiteral("OEBPS/Text/c.xhtml"));

    // Of the four @font-face blocks' worth of input only two faces count here: a block without a
    // family is dropped, while the one without a src is kept.
    ASSERT_EQ(sheet->fontFaces().size(), 2u);
    EXPECT_EQ(sheet->fontFaces()[0].family, QStringLiteral("Body Font"));
    // The paths are resolved against main.css, and local(x) adds no entry because it names no file
    // in the book.
    EXPECT_EQ(sheet->fontFaces()[0].sources, (QStringList{"OEBPS/Fonts/a.ttf", "OEBPS/Fonts/b.woff"}));
    EXPECT_EQ(sheet->fontFaces()[0].weight, QStringLiteral("normal"));
    EXPECT_EQ(sheet->fontFaces()[0].style, QStringLiteral("normal"));
    EXPECT_EQ(sheet->fontFaces()[1].weight, QStringLiteral("bold"));
    EXPECT_EQ(sheet->fontFaces()[1].style, QStringLiteral("italic"));

    // Neither problem ends the load: the rules around them are all in the list above. Line and
    // column count from 1, and column 24 of base.css is the a whose value is empty.
    EXPECT_EQ(sheet->errors(), (QStringList{"OEBPS/Styles/base.css: 1:24:Empty value for a", "Missing EPUB resource"}));
    // The value of rel is compared with its case here, so the link spelled Stylesheet is not
    // followed, whereas "alternate stylesheet" counts because one of its words matches.
    EXPECT_EQ(source->reads.value(QStringLiteral("OEBPS/Styles/other.css")), 0);
}

TEST(ReaderStyleSheetLoad, readsEachFileOnceAndBreaksImportCycles)
{
    auto source = std::make_shared<MemoryCssSource>();
    // The two files import each other. Starting from a.css, b.css is entered, its import of a.css
    // is refused as a cycle, and then .b and .a are added in that order, since an import's rules
    // come before those of the file that holds it.
    source->files.insert(QStringLiteral("a.css"), QStringLiteral("@import 'b.css'; .a { x: 1 }"));
    source->files.insert(QStringLiteral("b.css"), QStringLiteral("@import 'a.css'; .b { x: 2 }"));
    auto document = xhtml(QString(), QStringLiteral("<link rel=\"stylesheet\" href=\"/a.css\"/><link rel=\"stylesheet\" href=\"/a.css\"/>"));
    auto sheet = load(source, *document);
    QStringList selectors;
    for (const auto& rule : sheet->rules()) {
        selectors.append(rule.selector->text);
    }
    // The document links a.css twice, so its rules and its cycle error appear twice as well. The
    // read counts below stay at 1, because the parsed file is used again.
    EXPECT_EQ(selectors, (QStringList{".b", ".a", ".b", ".a"}));
    EXPECT_EQ(sheet->errors(), (QStringList{"Cyclic CSS import: a.css", "Cyclic CSS import: a.css"}));
    EXPECT_EQ(source->reads.value(QStringLiteral("a.css")), 1);
    EXPECT_EQ(source->reads.value(QStringLiteral("b.css")), 1);
}

TEST(ReaderStyleSheetLoad, sharesSheetsBySourcesAndEvictsTheLeastRecentlyUsed)
{
    auto source = std::make_shared<MemoryCssSource>();
    std::vector<ReaderDocumentPtr> documents;
    // 26 documents with one sheet each, two more than the cache of loaded sheets holds: with s0
    // loaded, s1 to s24 bring it to 25 keys and push out the oldest.
    for (int i = 0; i < 26; ++i) {
        const QString name = QStringLiteral("s%1.css").arg(i);
        source->files.insert(name, QStringLiteral("p { x: %1 }").arg(i));
        documents.push_back(xhtml(QString(), QStringLiteral("<link rel=\"stylesheet\" href=\"/%1\"/>").arg(name),
                                  QStringLiteral("c%1.xhtml").arg(i)));
    }
    auto first = load(source, *documents[0]);
    auto again = load(source, *documents[0]);
    // Each load returns a sheet object of its own, while the rules and their index behind it are
    // shared. What a sheet gathers while computing can thus stay apart from the shared part.
    EXPECT_NE(first.get(), again.get());
    EXPECT_EQ(&first->rules(), &again->rules());
    EXPECT_EQ(&first->index(), &again->index());

    for (int i = 1; i < 25; ++i) {
        load(source, *documents[size_t(i)]);
    }
    // 25 keys: s0 fell out, so it parses again (the file itself stays parsed).
    auto reloaded = load(source, *documents[0]);
    // Addresses can be compared safely here because first still holds the old rules, so the new
    // ones cannot have been placed at the same address.
    EXPECT_NE(&first->rules(), &reloaded->rules());
    EXPECT_EQ(source->reads.value(QStringLiteral("s0.css")), 1);
    // s1 was the least recent after that; s2 was used later and stays.
    const void* s2 = &load(source, *documents[2])->rules();
    load(source, *documents[25]);
    EXPECT_EQ(&load(source, *documents[2])->rules(), s2);

    // Two documents without any sheet share one empty set of rules although their paths differ:
    // what counts is the list of sources, not the document.
    auto plain1 = load(source, *xhtml(QStringLiteral("<p/>")));
    auto plain2 = load(source, *xhtml(QStringLiteral("<p/>"), {}, QStringLiteral("other.xhtml")));
    EXPECT_TRUE(plain1->rules().empty());
    EXPECT_EQ(&plain1->rules(), &plain2->rules());
}

// Fails on the first read and delivers a valid sheet from the second on, so one object can show
// both the failure and the recovery.
class FailingSource : public CssSourceReader {
public:
    int calls = 0;
    // The co_return makes this a coroutine, so the exception is not thrown at the call: it is kept
    // in the task and comes out where the task is awaited.
    QCoro::Task<QString> readCssText(const QString&) override
    {
        if (++calls == 1) {
            throw StateError(QStringLiteral("Publication is closed"));
        }
        co_return QStringLiteral("p { color: red }");
    }
};

TEST(ReaderStyleSheetLoad, anyOtherFailureEndsTheLoadAndIsNotCached)
{
    auto source = std::make_shared<FailingSource>();
    auto document = xhtml(QString(), QStringLiteral("<link rel=\"stylesheet\" href=\"a.css\"/>"));
    // A missing file is only noted in the errors, but this exception must reach the caller. The
    // second load uses the same source and document and still gets its rule, which it could not if
    // the failed result had been kept.
    EXPECT_THROW(runTask(ReaderStyleSheet::load(source, *document)), StateError);
    auto sheet = runTask(ReaderStyleSheet::load(source, *document));
    EXPECT_EQ(sheet->rules().size(), 1u);
}

TEST(ReaderStyleSheetCascade, ordersByImportanceSpecificityAndSheetOrder)
{
    // The sheet sets the same properties several times with different weight. Element a has only
    // type rules, i adds an id, a class and a style attribute, and s sets two classes and an id
    // against important rules.
    Fixture f(QStringLiteral("p { color: red; margin-top: 3px } .c { color: green } p { color: blue }"
                             "#i { text-align: left } .c { text-align: right !important }"
                             "p { font-style: italic !important } .c.d { font-style: normal }"
                             "#s { color: red !important }"),
              QStringLiteral("<p id=\"a\">x</p><p id=\"i\" class=\"c\" style=\"color: black; text-align: center; margin-top: 1px !important\"/>"
                             "<p id=\"s\" class=\"c d\" style=\"color: black\"/>"));
    // Both p rules weigh the same, so the later blue wins, while margin-top from the earlier rule
    // still stands: the cascade picks a winner for each property, not for each rule.
    EXPECT_EQ(value(f("a"), "color"), QStringLiteral("blue"));
    EXPECT_EQ(value(f("i"), "color"), QStringLiteral("black"));        // style attribute beats every normal rule
    EXPECT_EQ(value(f("i"), "text-align"), QStringLiteral("right"));   // an important rule beats a normal attribute
    EXPECT_EQ(value(f("i"), "margin-top"), QStringLiteral("1px"));     // an important attribute beats every rule
    // .c.d is more specific and comes later, but its normal value loses to the important one of
    // the plain p rule.
    EXPECT_EQ(value(f("s"), "font-style"), QStringLiteral("italic"));
    // The important rule wins over the black of the style attribute, which is not important.
    EXPECT_EQ(value(f("s"), "color"), QStringLiteral("red"));
    EXPECT_TRUE(f("i")->value(u"margin-top")->important());
    // The declared names hold what a rule or attribute set. The default bottom margin of p has a
    // value, as the next check but one shows, yet it is not among them.
    EXPECT_TRUE(f("a")->declared().contains(QStringLiteral("margin-top")));
    EXPECT_FALSE(f("a")->declared().contains(QStringLiteral("margin-bottom"))); // a default
    EXPECT_EQ(value(f("a"), "margin-bottom"), QStringLiteral("1em"));
}

TEST(ReaderStyleSheetCascade, anIdBeatsAnyNumberOfClassesAndAClassAnyNumberOfTypes)
{
    // A selector may repeat a class, and .c written 1,001 times matches an element with the one
    // class c. Its weight is 1,001 classes, which must stay below a single id and so must not
    // carry over into the id count.
    const QString classes = repeated(QStringLiteral(".c"), 1001);
    const QString types = QStringLiteral("div") + repeated(QStringLiteral(" div"), 1001);
    Fixture f(QStringLiteral("#i { color: red } ") + classes + QStringLiteral(" { color: blue; margin-top: 1px }")
                  + QStringLiteral(" .d { text-align: right } ") + types + QStringLiteral(" p { text-align: left }"),
              QStringLiteral("<p id=\"i\" class=\"c d\"/>"));
    EXPECT_EQ(value(f("i"), "color"), QStringLiteral("red"));
    // Shows that the long class selector did match: its margin is applied, so its color lost on
    // weight alone.
    EXPECT_EQ(value(f("i"), "margin-top"), QStringLiteral("1px"));
    EXPECT_EQ(value(f("i"), "text-align"), QStringLiteral("right"));
}

TEST(ReaderStyleSheetCascade, customPropertyNamesKeepTheirCase)
{
    // --A and --a are two different variables, while ordinary property names are matched without
    // case. #self defines its variable in the same rule that uses it.
    Fixture f(QStringLiteral(":root { --mainColor: teal; --A: red; --a: blue }"
                             "#m { color: var(--mainColor) } #upper { color: var(--A) } #lower { color: var(--a) }"
                             "#miss { color: var(--maincolor) } #self { --Pad: 3px; padding-left: var(--Pad) }"),
              QStringLiteral("<p id=\"m\"/><p id=\"upper\"/><p id=\"lower\"/><p id=\"miss\"/><p id=\"self\"/>"));
    EXPECT_EQ(value(f("m"), "color"), QStringLiteral("teal"));
    EXPECT_EQ(value(f("upper"), "color"), QStringLiteral("red"));
    EXPECT_EQ(value(f("lower"), "color"), QStringLiteral("blue"));
    // --maincolor is defined nowhere, so the declaration falls away; color has no default to take
    // its place.
    EXPECT_EQ(value(f("miss"), "color"), QStringLiteral("<none>"));
    EXPECT_EQ(value(f("self"), "padding-left"), QStringLiteral("3px"));
    // A variable inherited from :root is also listed among the values of the element, under its
    // name with the case kept.
    EXPECT_TRUE(f("m")->values().contains(u"--mainColor"));
}

TEST(ReaderStyleSheetCascade, keywordsIgnoreAsciiCaseAndNamesKeepIt)
{
    // Property names, keywords, units and function names are written in capitals, next to the
    // parts whose case carries meaning: family names, file paths and the values of variables.
    Fixture f(QStringLiteral("#d { color: purple; font-size: 20px } #inh { COLOR: INHERIT } #lg { Font-Size: LARGER }"
                             "#none { DISPLAY: NONE } #ini { Margin-Top: INITIAL } #fam { Font-Family: Georgia, 'My Font' }"
                             "#sh { FONT: ITALIC BOLD 12PX/1.5 Georgia } #bd { BORDER: 1PX SOLID RED }"
                             "#img { background-image: URL(Img/A.PNG) } #var { --d: BLOCK; display: var(--d) }"
                             "#cus { --Keep: MixedCase } #u { text-decoration: UNDERLINE }"),
              QStringLiteral("<div id=\"d\"><p id=\"inh\"/><p id=\"lg\"/><p id=\"none\"/><p id=\"ini\"/>"
                             "<p id=\"fam\"/><p id=\"sh\"/><p id=\"bd\"/><p id=\"img\"/><span id=\"var\"/>"
                             "<p id=\"cus\"/><span id=\"u\"/></div>"));
    EXPECT_EQ(value(f("inh"), "color"), QStringLiteral("purple"));
    // larger is 1.2 times the parent's size: 20 * 1.2 = 24.
    EXPECT_EQ(value(f("lg"), "font-size"), QStringLiteral("24.0px"));
    EXPECT_TRUE(f("none")->hidden());
    // initial leads back to the reader's default for a p, which is 1em, and not to zero.
    EXPECT_EQ(value(f("ini"), "margin-top"), QStringLiteral("1em"));
    // The quotes come out in one form: the single quotes around My Font have become double ones,
    // and the unquoted name stays without.
    EXPECT_EQ(value(f("fam"), "font-family"), QStringLiteral("Georgia, \"My Font\""));
    // The font shorthand is split into its parts, each in lower case except the family, and the
    // 12PX/1.5 gives both the size and the line height.
    EXPECT_EQ(value(f("sh"), "font-style"), QStringLiteral("italic"));
    EXPECT_EQ(value(f("sh"), "font-weight"), QStringLiteral("bold"));
    EXPECT_EQ(value(f("sh"), "font-size"), QStringLiteral("12.0px"));
    EXPECT_EQ(value(f("sh"), "line-height"), QStringLiteral("1.5"));
    EXPECT_EQ(value(f("sh"), "font-family"), QStringLiteral("Georgia"));
    EXPECT_EQ(value(f("bd"), "border-top-style"), QStringLiteral("solid"));
    EXPECT_EQ(value(f("bd"), "border-left-color"), QStringLiteral("red"));
    EXPECT_EQ(f("img")->urls(u"background-image"), QStringList{QStringLiteral("OEBPS/Styles/Img/A.PNG")});
    // The variable keeps BLOCK as written, and only its use as a display value turns it to lower
    // case; the next check shows a variable left alone.
    EXPECT_EQ(value(f("var"), "display"), QStringLiteral("block"));
    EXPECT_EQ(value(f("cus"), "--Keep"), QStringLiteral("MixedCase"));
    EXPECT_EQ(f("u")->decorationLines(), QStringList{QStringLiteral("underline")});
}

TEST(ReaderStyleSheetCascade, resolvesFontSizesAndLineHeightsToPixels)
{
    // #p is the parent of the other elements, with 20px and a line height factor of 1.5, so each
    // relative size below is worked out from 20.
    Fixture f(QStringLiteral("#p { font-size: 20px; line-height: 1.5 } #em { font-size: 2em } #larger { font-size: larger }"
                             "#medium { font-size: medium } #pct { line-height: 150% } #small { font-size: smaller }"
                             "#bad { font-size: huge } #lh { line-height: 2em; font-size: 10px } #third { font-size: 13.3333333333px }"),
              QStringLiteral("<div id=\"p\"><span id=\"em\"/><span id=\"larger\"/><span id=\"medium\"/><span id=\"pct\"/>"
                             "<span id=\"small\"/><span id=\"bad\"/><span id=\"lh\"/><span id=\"third\"/><small id=\"sm\"/></div>"));
    EXPECT_EQ(value(f("p"), "font-size"), QStringLiteral("20.0px"));
    EXPECT_EQ(value(f("em"), "font-size"), QStringLiteral("40.0px"));
    EXPECT_EQ(value(f("larger"), "font-size"), QStringLiteral("24.0px"));
    // medium ignores the parent and takes the size from the environment, 16 here and 18 in the
    // last check.
    EXPECT_EQ(value(f("medium"), "font-size"), QStringLiteral("16.0px"));
    // smaller divides by 1.2, and 20 / 1.2 is written with all the digits of a double. Rounding it
    // would shift sizes a little at each level of nesting.
    EXPECT_EQ(value(f("small"), "font-size"), QStringLiteral("16.666666666666668px"));
    // An unknown keyword is dropped, and the size is then inherited as if nothing had been
    // declared.
    EXPECT_EQ(value(f("bad"), "font-size"), QStringLiteral("20.0px"));
    // The small element's default gives 16 below a parent of 20, which is not the same step as the
    // smaller keyword.
    EXPECT_EQ(value(f("sm"), "font-size"), QStringLiteral("16.0px"));
    EXPECT_EQ(value(f("third"), "font-size"), QStringLiteral("13.3333333333px"));
    EXPECT_EQ(value(f("p"), "line-height"), QStringLiteral("1.5"));
    EXPECT_EQ(value(f("em"), "line-height"), QStringLiteral("1.5")); // children inherit the factor
    // A percentage is turned into pixels from the element's own font size, 150% of 20, unlike the
    // plain factor above.
    EXPECT_EQ(value(f("pct"), "line-height"), QStringLiteral("30.0px"));
    // The em in a line height refers to the element's own size, although font-size is declared
    // after it: 2 * 10 = 20. The font size must therefore be settled first.
    EXPECT_EQ(value(f("lh"), "line-height"), QStringLiteral("20.0px"));
    // A size in px does not follow the environment's font size.
    EXPECT_EQ(value(f("p", CssEnvironment{800, 600, 20, false}), "font-size"), QStringLiteral("20.0px"));
    EXPECT_EQ(value(f("medium", CssEnvironment{800, 600, 18, false}), "font-size"), QStringLiteral("18.0px"));
}

TEST(ReaderStyleSheetCascade, dropsNegativeFontSizes)
{
    // A size below zero is no size: the rule beneath it applies, else the parent's size.
    Fixture f(QStringLiteral("#p { font-size: 20px } span { font-size: 1.5em } #px { font-size: -12px }"
                             "#em { font-size: -.5em } #pct { font-size: -10% } #var { --n: -3px; font-size: var(--n) }"
                             "#calc { font-size: calc(-1 * 8px) } #zero { font-size: -0px } #div { font-size: -2em }"),
              QStringLiteral("<div id=\"p\"><span id=\"px\"/><span id=\"em\"/><b id=\"pct\"/><b id=\"var\"/>"
                             "<b id=\"calc\"/><b id=\"zero\"/><p id=\"div\"><b id=\"in\"/></p></div>"));
    // The spans have the 1.5em rule beneath and get 1.5 * 20 = 30; the b elements have none and
    // get the parent's 20. For var and calc the sign shows only after substitution or calculation.
    // A negative zero is not below zero and is kept, and the child of #div inherits 20, not the
    // dropped size.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"px", "30.0px"},  // the span rule beneath it
        {"em", "30.0px"},  {"pct", "20.0px"}, {"var", "20.0px"}, {"calc", "20.0px"},
        {"zero", "0.0px"}, {"div", "20.0px"}, {"in", "20.0px"},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(value(f(id), "font-size"), QString::fromLatin1(expected)) << id;
    }
}

TEST(ReaderStyleSheetCascade, handlesInheritInitialUnsetAndVariables)
{
    // :root asks to inherit without having a parent, and the variables cover a chain, a missing
    // name, a fallback with spaces around it, a variable that uses itself and two that use each
    // other.
    Fixture f(QStringLiteral(":root { text-indent: inherit; font-weight: inherit; --a: teal; --b: var(--a) }"
                             "#c { color: purple } #c p { margin-top: initial; color: unset; font-weight: initial; padding: unset }"
                             "#c #v1 { color: var(--b) } #c #v2 { color: var(--zz) } #c #v3 { color: var( --zz , navy ) }"
                             "#c #v4 { --a: var(--a); color: var(--a) } #c #v5 { --x: var(--y); --y: var(--x); color: var(--x) }"
                             "#h1 { font-weight: initial }"),
              QStringLiteral("<div id=\"c\"><p id=\"p\"/><p id=\"v1\"/><p id=\"v2\"/><p id=\"v3\"/><p id=\"v4\"/>"
                             "<p id=\"v5\"/><h1 id=\"h1\"/></div>"));
    // With no parent to take a value from, inherit gives the initial value.
    const auto root = styleOf(*f.sheet, f.document->root(), kSheetEnv);
    EXPECT_EQ(value(root, "text-indent"), QStringLiteral("0"));
    EXPECT_EQ(value(root, "font-weight"), QStringLiteral("normal"));
    EXPECT_EQ(value(f("p"), "margin-top"), QStringLiteral("1em"));
    // unset splits by property: color is inherited and takes the purple of #c, while padding is
    // not inherited and ends up without a value two checks below.
    EXPECT_EQ(value(f("p"), "color"), QStringLiteral("purple"));
    EXPECT_EQ(value(f("p"), "font-weight"), QStringLiteral("normal"));
    EXPECT_EQ(value(f("p"), "padding"), QStringLiteral("<none>"));
    // --b leads to --a and then to teal, so variables are followed through more than one step.
    EXPECT_EQ(value(f("v1"), "color"), QStringLiteral("teal"));
    EXPECT_EQ(value(f("v2"), "color"), QStringLiteral("<none>"));
    EXPECT_EQ(value(f("v3"), "color"), QStringLiteral("navy"));
    // A variable that refers to itself counts as having no value, even though --a is teal on
    // :root. The pair in v5 ends the same way, so a cycle neither loops nor falls back on the
    // inherited value.
    EXPECT_EQ(value(f("v4"), "color"), QStringLiteral("<none>"));
    EXPECT_EQ(value(f("v5"), "color"), QStringLiteral("<none>"));
    // For font-weight, initial means normal, so it removes the bold that a heading has by default.
    EXPECT_EQ(value(f("h1"), "font-weight"), QStringLiteral("normal"));
}

TEST(ReaderStyleSheetCascade, appliesDefaultsPresentationalAttributesAndDecorations)
{
    // One paragraph holds the decoration cases, and the elements after it check defaults, the
    // hidden attribute and the old presentational attributes.
    Fixture f(QStringLiteral(".u { text-decoration: underline } .f { float: left } .ib { display: inline-block }"
                             ".o { text-decoration-line: overline; text-decoration: none }"),
              QStringLiteral("<p id=\"p\" class=\"u\"><span id=\"s\"><em id=\"e\"/></span><span id=\"f\" class=\"f\"/>"
                             "<span id=\"ib\" class=\"ib\"/><span id=\"o\" class=\"o\"/></p><ul id=\"ul\"><li id=\"li\" hidden=\"\"/></ul>"
                             "<table id=\"t\" width=\"50%\" align=\"center\" bgcolor=\"#eee\"><tr id=\"tr\"><td id=\"td\" hidden=\"hidden\"/></tr></table>"
                             "<div id=\"d\" width=\"10\" color=\"red\"/><a id=\"a\" href=\"x\"/><pre id=\"pre\"/><h5 id=\"h5\"/>"));
    // The underline of the paragraph is drawn through its inline descendants at any depth shown
    // here, but it does not enter a float or an inline-block.
    EXPECT_EQ(f("s")->decorationLines(), QStringList{QStringLiteral("underline")});
    EXPECT_EQ(f("e")->decorationLines(), QStringList{QStringLiteral("underline")});
    EXPECT_TRUE(f("f")->decorationLines().isEmpty());
    EXPECT_TRUE(f("ib")->decorationLines().isEmpty());
    EXPECT_EQ(f("o")->decorationLines(), (QStringList{QStringLiteral("underline"), QStringLiteral("overline")}));
    EXPECT_EQ(f("a")->decorationLines(), QStringList{QStringLiteral("underline")});

    EXPECT_EQ(value(f("ul"), "list-style-type"), QStringLiteral("disc"));
    // hidden works by being present: an empty value hides the li just as hidden="hidden" hides the
    // td, and it overrides the display their tags have by default.
    EXPECT_EQ(value(f("li"), "display"), QStringLiteral("none"));
    EXPECT_EQ(value(f("td"), "display"), QStringLiteral("none"));
    EXPECT_EQ(value(f("tr"), "display"), QStringLiteral("table-row"));
    EXPECT_EQ(value(f("t"), "width"), QStringLiteral("50%"));
    EXPECT_EQ(value(f("t"), "text-align"), QStringLiteral("center"));
    EXPECT_EQ(value(f("t"), "background-color"), QStringLiteral("#eee"));
    // Which attributes count depends on the element: width is taken from a table but not from a
    // div, while color is taken from this div.
    EXPECT_EQ(value(f("d"), "width"), QStringLiteral("<none>"));
    EXPECT_EQ(value(f("d"), "color"), QStringLiteral("red"));
    EXPECT_EQ(value(f("pre"), "white-space"), QStringLiteral("pre"));
    // The default for h5 is a factor of 0.83, and 16 * 0.83 = 13.28.
    EXPECT_EQ(value(f("h5"), "font-size"), QStringLiteral("13.28px"));
    EXPECT_TRUE(f("p")->isBlock());
    EXPECT_FALSE(f("s")->isBlock());
    EXPECT_TRUE(f("li")->hidden());
    // The first child of the body's parent is the head, which must not show up as text on the
    // page.
    EXPECT_EQ(value(styleOf(*f.sheet, *f.document->body()->parent()->firstChild(), kSheetEnv), "display"), QStringLiteral("none"));
}

TEST(ReaderStyleSheetCascade, pseudoElementsStartInlineAndIgnoreTheStyleAttribute)
{
    Fixture f(QStringLiteral("p::before { content: \"*\"; color: red } p:after { content: 'x' }"
                             "@media (min-width: 600px) { p { margin-left: 5px } } @media print { p { margin-right: 5px } }"),
              QStringLiteral("<p id=\"p\" style=\"color: green; display: block\">x</p>"));
    const auto before = f("p", kSheetEnv, QStringLiteral("before"));
    // The display: block in the style attribute belongs to the paragraph, so the pseudo-element
    // does not take it and starts as inline.
    EXPECT_EQ(value(before, "display"), QStringLiteral("inline"));
    EXPECT_EQ(value(before, "color"), QStringLiteral("red"));
    EXPECT_EQ(value(before, "content"), QStringLiteral("\"*\""));
    // The rule for :after sets no color, so it comes from the paragraph, whose green is set by the
    // style attribute. The attribute thus acts on a pseudo-element through inheritance only.
    EXPECT_EQ(value(f("p", kSheetEnv, QStringLiteral("after")), "color"), QStringLiteral("green")); // inherited
    EXPECT_EQ(value(f("p"), "display"), QStringLiteral("block"));
    EXPECT_EQ(value(f("p"), "margin-left"), QStringLiteral("5px"));
    // One pixel below the min-width of 600 the rule no longer applies; the same sheet answers for
    // both widths, as media conditions are judged when a style is computed.
    EXPECT_EQ(value(f("p", CssEnvironment{599, 600, 16, false}), "margin-left"), QStringLiteral("<none>"));
    EXPECT_EQ(value(f("p"), "margin-right"), QStringLiteral("<none>"));
    // p:after with a single colon counts as a pseudo-element too.
    EXPECT_TRUE(f.sheet->hasPseudoCandidates(byId(*f.document, QStringLiteral("p")), QStringLiteral("after")));
}

TEST(ReaderStyleSheetCascade, memoisesByNodeParentEnvironmentAndPseudo)
{
    // The empty color in the style attribute is an error each time the attribute is parsed, so the
    // number of errors tells how often a style was really computed.
    Fixture f(QStringLiteral("p { color: red }"), QStringLiteral("<p id=\"p\" style=\"color: ; margin: 1px\"/>"));
    const ReaderNode& p = byId(*f.document, QStringLiteral("p"));
    const auto first = f.sheet->compute(p, kSheetEnv);
    // The same node and environment give the same object, and the single error below shows that
    // the attribute was not read a second time.
    EXPECT_EQ(f.sheet->compute(p, kSheetEnv).get(), first.get());
    EXPECT_EQ(value(first, "margin-left"), QStringLiteral("1px"));
    // The style attribute's problem is reported once per new computation, named by the
    // document: another environment, parent or pseudo-element is one. An equal result
    // still comes back as the one copy of it.
    EXPECT_EQ(f.sheet->errors().size(), 1);
    EXPECT_EQ(f.sheet->compute(p, CssEnvironment{800, 600, 16, true}).get(), first.get());
    EXPECT_EQ(f.sheet->errors().size(), 2);
    // Its own style serves as the parent here; any style other than the missing parent of the
    // first call makes a new key.
    f.sheet->compute(p, kSheetEnv, first);
    EXPECT_EQ(f.sheet->errors().size(), 3);
    EXPECT_NE(f.sheet->compute(p, kSheetEnv, {}, QStringLiteral("before")).get(), first.get());
    EXPECT_EQ(f.sheet->errors().size(), 3); // a pseudo-element reads no style attribute
    EXPECT_TRUE(f.sheet->errors()[0].startsWith(QStringLiteral("OEBPS/Text/c.xhtml: 1:")));
}

// A long section's room in the memo is made a shard per checkpoint, never megabytes of
// buckets in one step, and its elements (between text nodes, as a book has them) fill
// that room without a rehash; the memo still answers each element its one style.
TEST(ReaderStyleSheetCascade, theMemoIsReservedInStepsAndFilledWithoutARehash)
{
    // Each paragraph brings a p and an em, so 6,000 of them give 12,000 elements, plus the ones
    // around them, with many text nodes in between.
    constexpr int kParagraphs = 6000;
    QString body;
    for (int i = 0; i < kParagraphs; ++i) {
        body += QStringLiteral("<p class=\"c%1\">Words <em>and</em> more.</p>\n").arg(i % 7);
    }
    Fixture f(QStringLiteral("p.c3 { color: red } em { font-style: italic }"), body);
    std::vector<const ReaderNode*> elements;
    for (const ReaderNode* node : f.document->root().descendants()) {
        if (node->isElement()) {
            elements.push_back(node);
        }
    }
    ASSERT_GT(elements.size(), size_t(2 * kParagraphs));

    // Room for a section far longer than this one: a shard per checkpoint.
    {
        Fixture roomy(QString(), QStringLiteral("<p>x</p>"));
        // 640,000 entries, while the document has a single paragraph: the room depends on the
        // number asked for, not on the content.
        constexpr std::size_t kStyles = 16 * 40000;
        std::size_t last = roomy.sheet->memoRoom();
        std::size_t largestStep = 0;
        int asks = 0;
        // Called between shards; it records how much room was added since the last call. It
        // returns a task that ends at once, so the path that awaits a pause is run as well. The
        // inner lambda captures nothing, so its coroutine needs nothing from the temporary it was
        // called on.
        const CssCheckpoint counter = [&]() -> std::optional<QCoro::Task<>> {
            largestStep = std::max(largestStep, roomy.sheet->memoRoom() - last);
            last = roomy.sheet->memoRoom();
            ++asks;
            return []() -> QCoro::Task<> { co_return; }();
        };
        runTask(roomy.sheet->reserveMemo(kStyles, counter));
        // No checkpoint follows the last shard, so its step has to be measured after the task has
        // ended.
        largestStep = std::max(largestStep, roomy.sheet->memoRoom() - last);
        EXPECT_GE(roomy.sheet->memoRoom(), kStyles);
        EXPECT_EQ(asks, int(ReaderStyleSheet::kMemoShards) - 1);
        // An eighth of 640,000 is 80,000, the most that may be added without a chance to pause.
        EXPECT_LE(largestStep, kStyles / 8) << "buckets made between two checkpoints";
    }

    runTask(f.sheet->reserveMemo(elements.size()));
    const std::size_t room = f.sheet->memoRoom();
    EXPECT_GE(room, elements.size());

    // Keeps the styles by node so that a child can be given its parent's style. This relies on the
    // elements being listed with parents before children.
    std::unordered_map<const ReaderNode*, CssComputedStylePtr> styles;
    for (const ReaderNode* element : elements) {
        const ReaderNode* parent = element->parent();
        const auto found = parent ? styles.find(parent) : styles.end();
        // Since C++17 the right side of an assignment is evaluated first, so found is used before
        // styles[element] can insert and rehash the map.
        styles[element] = f.sheet->compute(*element, kSheetEnv, found == styles.end() ? nullptr : found->second);
    }
    EXPECT_EQ(f.sheet->memoRoom(), room) << "a shard outgrew its room";

    // Room for more in a memo that holds this section's styles: growing a shard moves its
    // entries too, so the growth is still cut by checkpoints.
    int asks = 0;
    // Returning no task means there is no need to pause; the call is still counted.
    const CssCheckpoint counter = [&]() -> std::optional<QCoro::Task<>> {
        ++asks;
        return std::nullopt;
    };
    runTask(f.sheet->reserveMemo(2 * elements.size(), counter));
    EXPECT_GT(f.sheet->memoRoom(), room);
    EXPECT_GE(asks, 1) << "every shard grew with its entries in one step";
    // A short section after it leaves the room as it is (a smaller table is a rehash too).
    const std::size_t grown = f.sheet->memoRoom();
    // Asking for 16 after room for more than 24,000 must change nothing.
    runTask(f.sheet->reserveMemo(16, counter));
    EXPECT_EQ(f.sheet->memoRoom(), grown);
    // The entries must have survived the move to larger tables. The parent's style is part of the
    // key, so the same object has to be passed again to find the entry.
    for (const ReaderNode* element : {elements[10], elements[elements.size() / 2], elements.back()}) {
        const ReaderNode* parent = element->parent();
        EXPECT_EQ(f.sheet->compute(*element, kSheetEnv, styles.at(parent)).get(), styles.at(element).get());
    }
}

// Every value, the decoration lines and the declared names of a style, in name order.
QString dumpStyle(const CssComputedStyle& style)
{
    // Gives a text such as "color=red | underline | color", so that two styles can be compared by
    // content even when they are different objects.
    QStringList out;
    style.values().forEach([&](const QString& name, const CssValuePtr& value) {
        out.append(name + u'=' + value->text() + (value->important() ? QStringLiteral("!") : QString()));
    });
    // The containers promise no order by name, so both lists are sorted; otherwise equal styles
    // could give different texts.
    QStringList declared(style.declared().begin(), style.declared().end());
    declared.sort();
    out.sort();
    return out.join(u';') + QStringLiteral(" | ") + style.decorationLines().join(u',') + QStringLiteral(" | ")
        + declared.join(u',');
}

// What a cascade of the element and each of its ancestors of their own gives it.
CssComputedStylePtr uncachedStyle(ReaderStyleSheet& sheet, const ReaderNode& element,
                                  const CssEnvironment& env = kSheetEnv)
{
    // The path runs from the root down to the element, because each cascade needs the finished
    // style of the parent; the root starts with none.
    std::vector<const ReaderNode*> path;
    for (const ReaderNode* n = &element; n; n = n->parent()) {
        path.insert(path.begin(), n);
    }
    CssComputedStylePtr own;
    for (const ReaderNode* n : path) {
        own = sheet.computeUncached(*n, env, own, std::nullopt);
    }
    return own;
}

// Like siblings (one name, the same attributes) take the last one's computed style unless
// a rule that may match them asks for their place among their siblings or their
// children; each element still gets what a cascade of its own would give it, and equal
// styles are one copy.
TEST(ReaderStyleSheetCascade, likeSiblingsShareAStyleOnlyWhereNoRuleTellsThemApart)
{
    // The first row has text in its first and third cells and nothing in the second and fourth, so
    // :empty tells the first two cells apart while their tag and class do not.
    const QString grid = QStringLiteral(
        "<table><tr><td class='c'>a</td><td class='c'></td><td class='c'>b</td><td class='c'/></tr>"
        "<tr><td class='c'>c</td><td class='c'>d</td></tr></table>");
    struct Case {
        const char* css;
        bool shared;  // the first row's first two cells come out alike: one style object
    };
    // A rule about position does not by itself mean different styles: neither of the first two
    // cells is the last of four, so :last-child leaves them equal and they are one object.
    // :nth-child(2n) matches only the second of them and so separates them.
    const Case cases[] = {
        {"td { color: red }", true},
        {"tr:first-child td { color: red } tr + tr td { color: blue }", true},
        {"table tr:nth-child(2) > td { color: blue }", true},
        {"td:first-child { color: red }", false},
        {"td:last-child { color: red }", true},
        {"td:only-of-type { color: red }", true},
        {"td:nth-child(2n) { color: red }", false},
        {"td:nth-last-of-type(1) { color: red }", true},
        {"td + td { color: red }", false},
        {"td ~ .c { color: red }", false},
        {"td:not(:first-child) { color: red }", false},
        {".c:not(td:empty) { color: red }", false},
        {"td:empty { color: red }", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        Fixture f(QString::fromLatin1(c.css), grid);
        std::vector<const ReaderNode*> cells;
        for (const ReaderNode* node : f.document->root().descendants()) {
            if (node->isElement() && node->localName() == u"td") {
                cells.push_back(node);
            }
        }
        ASSERT_EQ(cells.size(), 6u);
        // Computed in document order, so that a later cell has the style of an earlier one to take
        // over.
        std::vector<CssComputedStylePtr> styles;
        for (const ReaderNode* cell : cells) {
            styles.push_back(styleOf(*f.sheet, *cell, kSheetEnv));
        }
        // Compares the pointers, while the loop below compares the contents with a cascade that
        // shares nothing: sharing must be right, not merely happen.
        EXPECT_EQ(styles[0] == styles[1], c.shared);
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(dumpStyle(*styles[i]), dumpStyle(*uncachedStyle(*f.sheet, *cells[i]))) << "cell " << i;
        }
    }
    // A shared style still reports its style attribute's problem for every element.
    Fixture f(QString(), QStringLiteral("<div><p style='color: ; margin: 1px'>a</p><p style='color: ; margin: 1px'>b</p></div>"));
    const ReaderNode& div = *f.document->body()->firstElement(u"div");
    const auto first = styleOf(*f.sheet, *div.child(0), kSheetEnv);
    const auto second = styleOf(*f.sheet, *div.child(1), kSheetEnv);
    EXPECT_EQ(first, second);
    // One message for each of the two paragraphs, though they ended up with one style object.
    EXPECT_EQ(f.sheet->errors().size(), 2);
}

// Elements of one tag under the same rules still differ by what they inherit, their
// style attribute, presentational attributes and the environment: each gets what a
// cascade of its own gives it, however many like ones came before.
TEST(ReaderStyleSheetCascade, elementsAlikeInTagAndRulesKeepWhatSetsThemApart)
{
    // In each case elements with the same tag differ in one way: the font size or color of the
    // parent, a variable, an attribute, or a media condition that holds at 1000 but not at 800.
    const struct {
        const char* css;
        const char* body;
    } cases[] = {
        {"p { margin: 1em } .big { font-size: 2em; color: blue }",
         "<div><p>a</p></div><div class='big'><p>b</p><p>c</p></div><div><p>d</p></div>"},
        {"p { color: inherit; line-height: 1.5em }", "<div style='color: red'><p>a</p></div><div><p>b</p></div>"},
        {"span { color: var(--c, green) }",
         "<div style='--c: red'><span>a</span></div><div><span>b</span></div><div style='--c: blue'><span>c</span></div>"},
        {"td { padding: 1px }", "<table><tr><td>a</td><td width='20' align='right'>b</td><td>c</td></tr></table>"},
        {"p { color: red }", "<p>a</p><p style='color: blue'>b</p><p style='margin: 2px'>c</p><p>d</p>"},
        {"a { color: red } u { font-weight: bold }", "<p><a href='x'>a</a><a>b</a><u>c</u><u hidden=''>d</u></p>"},
        {"@media (min-width: 900px) { p { color: red } } p { margin: 1px }", "<div><p>a</p></div><div><p>b</p></div>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Fixture f(QString::fromLatin1(c.css), QString::fromLatin1(c.body));
        // The first environment comes again at the end, so styles kept from the wider one with the
        // larger font would show if they were handed out here.
        for (const CssEnvironment& env : {kSheetEnv, CssEnvironment{1000, 600, 20, true}, kSheetEnv}) {
            for (const ReaderNode* node : f.document->root().descendants()) {
                if (node->isElement()) {
                    EXPECT_EQ(dumpStyle(*styleOf(*f.sheet, *node, env)), dumpStyle(*uncachedStyle(*f.sheet, *node, env)))
                        << node->localName().toString().toStdString() << " at width " << env.width;
                }
            }
        }
    }
}

// Sharing reaches past other siblings in between: a chapter's paragraphs between its
// headings and lists take one style, unless a rule sees what comes before them.
TEST(ReaderStyleSheetCascade, likeSiblingsApartShareAStyleOnlyWhereNoRuleTellsThemApart)
{
    const QString chapter = QStringLiteral(
        "<div><p class='t'>a</p><ul><li>x</li></ul><p class='t'>b</p><h2>h</h2><p class='t'>c</p>"
        "<p class='u'>d</p><p class='t'>e</p></div>");
    // Index 0 is the first paragraph of class t and index 4 the last. h2 ~ p matches only the last
    // of the two and separates them, but h2 + p matches just the paragraph right after the
    // heading, so these two stay alike.
    const struct {
        const char* css;
        bool shared;  // the first and the last paragraph of class t come out alike: one style object
    } cases[] = {
        {"p { color: red }", true},
        {"div > .t { color: red } ul { margin: 0 }", true},
        {"h2 ~ p { color: blue }", false},
        {"h2 + p { color: blue }", true},
        {"p:first-child { color: red }", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        Fixture f(QString::fromLatin1(c.css), chapter);
        std::vector<const ReaderNode*> paragraphs;
        std::vector<CssComputedStylePtr> styles;
        for (const ReaderNode* node : f.document->root().descendants()) {
            if (node->isElement() && node->localName() == u"p") {
                paragraphs.push_back(node);
                styles.push_back(styleOf(*f.sheet, *node, kSheetEnv));
            }
        }
        ASSERT_EQ(paragraphs.size(), 5u);
        EXPECT_EQ(styles[0] == styles[4], c.shared);
        // Equal styles are one copy, whether shared or cascaded apart.
        EXPECT_EQ(styles[3] == styles[4], dumpStyle(*styles[3]) == dumpStyle(*styles[4]));
        for (size_t i = 0; i < paragraphs.size(); ++i) {
            EXPECT_EQ(dumpStyle(*styles[i]), dumpStyle(*uncachedStyle(*f.sheet, *paragraphs[i]))) << "paragraph " << i;
        }
    }
}

TEST(CssResource, resolvesAgainstTheBaseAndNeverFetches)
{
    // The reference is resolved from the folder of the base file: .. leaves Text and stays inside
    // OEBPS.
    EXPECT_EQ(resolveCssResource(QStringLiteral("OEBPS/Text/c.xhtml"), QStringLiteral("../img/a.png")), QStringLiteral("OEBPS/img/a.png"));
    // Percent escapes are decoded, and the query and fragment are cut off, as the result has to
    // equal a file name in the book.
    EXPECT_EQ(resolveCssResource(QStringLiteral("OEBPS/c.css"), QStringLiteral("f%20g.ttf?x#y")), QStringLiteral("OEBPS/f g.ttf"));
    // A reference with a scheme is returned as it is, as is one that starts with two slashes; only
    // paths are joined to the base.
    EXPECT_EQ(resolveCssResource(QStringLiteral("a.css"), QStringLiteral("kindle:embed:0001")), QStringLiteral("kindle:embed:0001"));
    EXPECT_EQ(resolveCssResource(QStringLiteral("a.css"), QStringLiteral("data:image/png;base64,AA")), QStringLiteral("data:image/png;base64,AA"));
    EXPECT_EQ(resolveCssResource(QStringLiteral("a.css"), QStringLiteral("http://example.com/x.css")), QStringLiteral("http://example.com/x.css"));
    EXPECT_EQ(resolveCssResource(QStringLiteral("a.css"), QStringLiteral("//example.com/x.css")), QStringLiteral("//example.com/x.css"));
    // A leading slash starts at the root of the book and not in folder a, and steps above the root
    // are dropped, so the result cannot leave it.
    EXPECT_EQ(resolveCssResource(QStringLiteral("a/b.css"), QStringLiteral("/../../x.css")), QStringLiteral("x.css"));
    // Covers a bare address, a quoted one with a space in it and padding around it, and a function
    // name in capitals; the list keeps the order of the text.
    EXPECT_EQ(CssValue(QStringLiteral("url(a.png) url( \"b c.png\" ) URL('d.png')"), QStringLiteral("OEBPS/s/x.css")).urls(),
              (QStringList{"OEBPS/s/a.png", "OEBPS/s/b c.png", "OEBPS/s/d.png"}));
}

} // namespace

namespace {

TEST(CssBorder, onlyADrawableSideOrABorderImageCounts)
{
    // A side draws only with both a style and a width: solid alone gets the medium width, while
    // 1px solid is undone side by side through hidden, none or a zero width. A border image counts
    // without any style, but not when its source is none.
    const struct {
        const char* style;
        bool draws;
    } cases[] = {
        {"border: 0", false},
        {"border: none", false},
        {"border: 1px solid", true},
        {"border: 0 solid", false},
        {"border-left: 2px dotted", true},
        {"border-style: solid", true}, // medium width
        {"border-width: 0; border-style: solid", false},
        {"border: 1px solid; border-top-style: hidden; border-right: none; border-bottom-width: 0; border-left: 0", false},
        {"border: .1em hidden", false},
        {"border: thin double red", true},
        {"border-image: url(b.png) 30 round", true},
        {"border-image-source: none; border-image-slice: 30", false},
        {"border-color: red", false},
    };
    for (const auto& c : cases) {
        auto document = xhtml(QStringLiteral("<p id=\"p\" style=\"%1\"/>").arg(QString::fromUtf8(c.style)));
        // A sheet that was not loaded has no rules, so the style attribute is the only source of
        // borders in these cases.
        ReaderStyleSheet sheet;
        const auto style = sheet.compute(byId(*document, QStringLiteral("p")), kSheetEnv);
        EXPECT_EQ(cssDrawsBorder(*style, kSheetEnv), c.draws) << c.style;
    }
}

} // namespace
