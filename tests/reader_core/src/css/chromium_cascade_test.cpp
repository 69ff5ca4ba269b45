// Computed values against headless Chromium's getComputedStyle for the same page
// (tests/fixtures/css/cascade.xhtml; recorded answers in chromium_cascade.json).
#include "css_test_support.h"

#include "reader_core/src/css/css_length.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

namespace {

// An 800 by 600 viewport, 16px base font and light scheme. Viewport units, rem and media queries
// depend on these, so the recorded answers hold only for the same settings.
const CssEnvironment kEnv{800, 600, 16, false};

// A value-returning function cannot use a fatal assertion, so a file that fails to open is
// reported and an empty string goes back to the caller.
QString readFixture(const char* name)
{
    QFile file(QStringLiteral(TARVO_TEST_FIXTURES "/css/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

QString pixels(double value)
{
    // Ten significant digits without trailing zeros: 24.0 becomes "24px".
    return QString::number(value, 'g', 10) + QStringLiteral("px");
}

// Our value in the form getComputedStyle writes it.
QString asBrowserWould(const CssComputedStyle& style, const QString& property)
{
    const auto value = style[property];
    // Worked out before the rest because em lengths and plain line-height factors below count
    // against it. A missing or unresolvable size becomes 16.
    const double fontSize = CssLength::resolve(style[u"font-size"], kEnv, 16, 16).value_or(16);
    if (property == QLatin1String("font-size")) {
        return pixels(fontSize);
    }
    if (property == QLatin1String("font-weight")) {
        if (!value || value == QLatin1String("normal")) return QStringLiteral("400");
        if (value == QLatin1String("bold")) return QStringLiteral("700");
        return *value;
    }
    if (property == QLatin1String("line-height")) {
        if (!value || value == QLatin1String("normal")) return QStringLiteral("normal");
        bool plain = false;
        const double factor = value->toDouble(&plain);
        return pixels(plain ? factor * fontSize : CssLength::resolve(value, kEnv, fontSize, fontSize).value_or(0));
    }
    if (property.startsWith(QLatin1String("margin")) || property.startsWith(QLatin1String("padding"))
        || property == QLatin1String("text-indent")) {
        // The reference is 0, so a percentage comes out as "0px", as do auto and a missing value;
        // "2em" at 20px gives "40px".
        return pixels(CssLength::resolve(value, kEnv, fontSize, 0).value_or(0));
    }
    // Stands in for properties our style leaves unset, which the browser still reports. A property
    // that is neither set nor listed gives an empty string.
    static const QHash<QString, QString> initial{{QStringLiteral("color"), QStringLiteral("rgb(0, 0, 0)")},
                                                 {QStringLiteral("font-style"), QStringLiteral("normal")},
                                                 {QStringLiteral("text-align"), QStringLiteral("start")},
                                                 {QStringLiteral("white-space"), QStringLiteral("normal")},
                                                 {QStringLiteral("visibility"), QStringLiteral("visible")},
                                                 {QStringLiteral("display"), QStringLiteral("inline")}};
    return value.value_or(initial.value(property));
}

using KnownDifferences = std::set<std::pair<QString, QString>>;

// Computes every element of the page and compares each recorded value; returns how
// many were compared.
int compareWithBrowser(const char* page, const char* recording, const KnownDifferences& knownDifferences)
{
    const auto recorded = QJsonDocument::fromJson(readFixture(recording).toUtf8()).object();
    EXPECT_FALSE(recorded.isEmpty()) << recording;
    auto document = ReaderDocument::parse(readFixture(page), QString::fromLatin1(page));
    auto sheet = runTask(ReaderStyleSheet::load(std::make_shared<MemoryCssSource>(), *document));
    EXPECT_TRUE(sheet->errors().isEmpty()) << sheet->errors().join(u'\n').toStdString();

    // Relies on nodes() listing parents before children: a parent not yet stored would come back
    // null and its child would be computed as if it were a root.
    QHash<const ReaderNode*, CssComputedStylePtr> styles;
    int compared = 0;
    for (const ReaderNode* node : document->nodes()) {
        if (!node->isElement()) {
            continue;
        }
        const CssComputedStylePtr parent = node->parent() ? styles.value(node->parent()) : nullptr;
        const auto style = sheet->compute(*node, kEnv, parent);
        // Stored before the id is looked at, since an element with no recorded answer may still be
        // the parent of one that has.
        styles.insert(node, style);
        const auto id = node->attribute(u"id");
        if (!id || !recorded.contains(*id)) {
            continue;
        }
        const QJsonObject expected = recorded.value(*id).toObject();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // Known differences are passed over before counting, so they do not add to the
            // returned total.
            if (knownDifferences.count({*id, it.key()})) {
                continue;
            }
            const QString ours = asBrowserWould(*style, it.key());
            const QString theirs = it.value().toString();
            // Lengths are compared as numbers within 0.01, with "px" cut off, because rounding may
            // differ; everything else must agree letter for letter.
            if (ours.endsWith(QLatin1String("px")) && theirs.endsWith(QLatin1String("px"))) {
                EXPECT_NEAR(ours.chopped(2).toDouble(), theirs.chopped(2).toDouble(), 0.01)
                    << page << " #" << id->toStdString() << " " << it.key().toStdString();
            } else {
                EXPECT_EQ(ours, theirs) << page << " #" << id->toStdString() << " " << it.key().toStdString();
            }
            ++compared;
        }
    }
    return compared;
}

TEST(ChromiumCascade, computedValuesMatchTheBrowser)
{
    // Where the reader's built-in defaults differ from the browser's on purpose.
    const KnownDifferences knownDifferences{
        {QStringLiteral("h2"), QStringLiteral("margin-bottom")}, // .67em for every heading
        {QStringLiteral("uns"), QStringLiteral("margin-top")},   // initial falls back to the element's default
        {QStringLiteral("fb"), QStringLiteral("color")},         // a var() fallback with parentheses stays unresolved
    };
    // The lower bound catches a page and recording whose ids no longer meet, where nothing would
    // be compared and nothing could fail.
    EXPECT_GT(compareWithBrowser("cascade.xhtml", "chromium_cascade.json", knownDifferences), 300);
}

// Keywords in any case, custom property names in theirs, and specificity by component.
TEST(ChromiumCascade, keywordCaseCustomPropertyCaseAndSpecificityMatchTheBrowser)
{
    EXPECT_GT(compareWithBrowser("keywords.xhtml", "chromium_keywords.json", {}), 250);
}

} // namespace
