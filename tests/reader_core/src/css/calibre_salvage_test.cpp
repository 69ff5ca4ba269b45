// Salvage on a real calibre-made sheet, broken the ways book CSS breaks.
#include "css_test_support.h"

#include "reader_core/src/css/parsed_reader_css.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QString calibreSheet()
{
    QFile file(QStringLiteral(TARVO_TEST_FIXTURES "/css/calibre_stylesheet.css"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// selector -> number of declarations, in order.
QStringList shape(const ParsedReaderCss& parsed)
{
    QStringList out;
    for (const auto& statement : parsed.sheet().statements) {
        if (statement.kind == CssStatement::Kind::RuleSet) {
            out.append(statement.selectors.front()->text + u'=' + QString::number(statement.declarations.size()));
        }
    }
    return out;
}

TEST(CalibreSalvage, aCleanSheetParsesWithoutErrors)
{
    auto parsed = ParsedReaderCss::parse(calibreSheet(), QStringLiteral("stylesheet.css"));
    EXPECT_TRUE(parsed->errors().isEmpty()) << parsed->errors().join(u'\n').toStdString();
    EXPECT_GE(shape(*parsed).size(), 20);
}

TEST(CalibreSalvage, everyBreakCostsOnlyWhatItTouches)
{
    const QString clean = calibreSheet();
    const QStringList intact = shape(*ParsedReaderCss::parse(clean, QStringLiteral("s.css")));

    // A bad declaration in every rule costs that declaration alone.
    QString injected = clean;
    injected.replace(QStringLiteral("{\n"), QStringLiteral("{\n  *zoom: 1;\n  width: ;\n"));
    auto parsed = ParsedReaderCss::parse(injected, QStringLiteral("s.css"));
    EXPECT_EQ(parsed->errors().size(), 2 * intact.size());
    EXPECT_EQ(shape(*parsed), intact);
    EXPECT_TRUE(parsed->errors().front().startsWith(QStringLiteral("s.css: 2:3:")));

    // A stray brace and a broken selector cost one rule each.
    QString stray = clean;
    stray.replace(QStringLiteral(".calibre2 {"), QStringLiteral("} .calibre2 {"));
    stray.replace(QStringLiteral(".calibre3 {"), QStringLiteral(".calibre3:: {"));
    auto strayParsed = ParsedReaderCss::parse(stray, QStringLiteral("s.css"));
    QStringList expected = intact;
    expected.removeAll(QStringLiteral(".calibre3=2"));
    EXPECT_EQ(shape(*strayParsed), expected);

    // A sheet cut anywhere keeps every rule before the cut, and the cut rule's complete
    // declarations.
    for (const qsizetype cut : {qsizetype(40), clean.size() / 3, clean.size() / 2, clean.size() - 5}) {
        const QString head = clean.left(cut);
        auto cutParsed = ParsedReaderCss::parse(head, QStringLiteral("s.css"));
        const QStringList got = shape(*cutParsed);
        ASSERT_FALSE(got.isEmpty());
        for (qsizetype i = 0; i + 1 < got.size(); ++i) {
            EXPECT_EQ(got[i], intact[i]) << "cut at " << cut;
        }
        const QString lastHead = head.mid(head.lastIndexOf(u'}') + 1);
        const int kept = got.back().section(u'=', 1).toInt();
        if (lastHead.trimmed().isEmpty() || !lastHead.contains(u'{')) {
            EXPECT_EQ(got.back(), intact[got.size() - 1]) << "cut at " << cut;
        } else {
            // Every declaration ended by ";" stays; the one the cut ran into may stay in part.
            const int ended = int(lastHead.count(u';'));
            EXPECT_TRUE(kept == ended || kept == ended + 1) << "cut at " << cut;
        }
    }
}

} // namespace
