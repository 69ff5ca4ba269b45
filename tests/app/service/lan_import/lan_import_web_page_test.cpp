/*
 * Builds the import page from a label map and inspects the result as text, then checks the table
 * of labels itself. The first test cuts the JSON literal out of the page's script and parses it
 * back, so escaping and round trip are checked on the same bytes.
 */
#include "app/service/lan_import_web_page.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

TEST(LanImportWebPageTest, LabelsGoInAsJsonThatNoLabelCanBreakOutOf)
{
    const LanImportLabels labels{{"title", "</script><b>&amp;"}, {"hint", "\"quoted\" \\ and \u2028"}};
    const QString page = buildLanImportWebPage(labels);
    EXPECT_FALSE(page.contains("__LAN_IMPORT_LABELS__"));
    // The one match is the page's own closing tag; a second would come from the title label.
    EXPECT_EQ(page.count("</script>"), 1);
    EXPECT_FALSE(page.contains("<b>"));
    const qsizetype start = page.indexOf("var L = ") + 8;
    const qsizetype end = page.indexOf(";\n", start);
    // The marker is 8 characters long and a failed search gives -1, so a missing marker leaves
    // start at 7 and stops here.
    ASSERT_GT(start, 8);
    QString literal = page.mid(start, end - start);
    EXPECT_TRUE(literal.contains("\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;"));
    // Read back as JSON, the texts are what went in.
    const QJsonObject back = QJsonDocument::fromJson(literal.toUtf8()).object();
    EXPECT_EQ(back.value("title").toString(), "</script><b>&amp;");
    EXPECT_EQ(back.value("hint").toString(), "\"quoted\" \\ and \u2028");
}

TEST(LanImportWebPageTest, EveryErrorCodeHasItsLabel)
{
    const LanImportLabels labels = lanImportLabels();
    for (const char* code :
         {"busy", "invalid", "unsupported", "stopped", "interrupted", "importFailed", "noNetwork", "startFailed", "tooLarge",
          "tooSlow", "notText"}) {
        EXPECT_FALSE(labels.value(code).isEmpty()) << code;
    }
    EXPECT_EQ(labels.value("tooLarge"), "The file is too large for the free space on this computer");
    EXPECT_EQ(labels.value("importing"), "Importing");
    EXPECT_EQ(labels.size(), 32);
}

} // namespace
