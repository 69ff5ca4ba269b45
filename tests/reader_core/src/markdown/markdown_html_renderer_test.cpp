/*
 * Renders Markdown directly and guards against crashes. One test checks automatic links inside
 * headings by their exact markup, and the other runs each stored fuzzing input and asks only for
 * output.
 */
#include "reader_core/src/markdown/markdown_html_renderer.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// An automatic link keeps its address in its heading's text: the heading's own node must
// outlive the rendering (found by fuzzing, fixture "heading-autolink.md").
TEST(MarkdownHtmlRenderer, RendersAutomaticLinksInHeadings)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"# http://gc", "<h1 id=\"httpgc\"><a href=\"http://gc\">http://gc</a></h1>"},
        {"# See https://example.com/a",
         "<h1 id=\"see-httpsexamplecoma\">See <a href=\"https://example.com/a\">https://example.com/a</a></h1>"},
        {"Setext https://x.org\n===\n", "<h1 id=\"setext-httpsxorg\">Setext <a href=\"https://x.org\">https://x.org</a></h1>"},
        {"## mail me@example.com now", "<a href=\"mailto:me@example.com\">me@example.com</a> now</h2>"},
        {"> [!NOTE]\n> # www.example.com `#0969DA`\n", "<h1 id=\"wwwexamplecom-0969da\"><a href=\"http://www.example.com\">"},
    };
    for (const auto& [markdown, expected] : cases) {
        const QByteArray html = MarkdownHtmlRenderer::render(QString::fromUtf8(markdown));
        EXPECT_TRUE(html.contains(expected)) << markdown << "\n" << html.toStdString();
    }
}

// Inputs that once crashed the renderer under the sanitizers.
TEST(MarkdownHtmlRenderer, RendersEveryFuzzingFind)
{
    const QDir dir(fixturePath(QStringLiteral("fuzz/markdown")));
    const QStringList names = dir.entryList(QDir::Files);
    // With a missing or empty folder the loop would check nothing and still pass.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        // Getting through the call is the real check, so any non-empty output will do.
        EXPECT_FALSE(MarkdownHtmlRenderer::render(QString::fromUtf8(file.readAll())).isEmpty()) << name.toStdString();
    }
}
