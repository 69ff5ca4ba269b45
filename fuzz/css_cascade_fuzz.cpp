// Any bytes as a style sheet and a section: the input is cut at the first 0x1E byte into
// the CSS of "style.css" and the body of an XHTML document that links it. The sheet is
// loaded and every element's style computed, the pseudo-elements' too.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/css/css_source_reader.h"
#include "reader_core/src/css/parsed_reader_css.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"

#include <QHash>

namespace {

// Gives the style sheet loader a single sheet from memory. The document is OEBPS/text.xhtml and
// links "style.css", so the one path answered is OEBPS/style.css; another path, such as that of an
// imported sheet, ends in a FormatError.
class OneFileSource : public CssSourceReader {
public:
    explicit OneFileSource(QString text) : text_(std::move(text)) {}
    QCoro::Task<QString> readCssText(const QString& path) override
    {
        if (path != QLatin1String("OEBPS/style.css")) {
            throw FormatError(QStringLiteral("Missing EPUB resource"));
        }
        // Returning a copy keeps text_ whole for a second read of the same path.
        QString text = text_;
        co_return text;
    }

private:
    QString text_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype cut = input.indexOf('\x1e');
    // Without a separator the whole input is CSS and a stock body gives selectors a class, an id
    // and a nested element to match. Later 0x1E bytes stay in the body.
    const QString css = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    const QString body = cut < 0 ? QStringLiteral("<p class=\"a\" id=\"b\">text <span>more</span></p>")
                                 : QString::fromUtf8(input.mid(cut + 1));
    // Outside the try on purpose of the check: an exception from parsing the bare sheet ends the
    // run, while the steps below may refuse with a TarvoError.
    ParsedReaderCss::parse(css, QStringLiteral("style.css"));
    try {
        const auto document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                           "<link rel=\"stylesheet\" href=\"style.css\"/></head><body>")
                + body + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/text.xhtml"));
        const auto sheet = runTask(ReaderStyleSheet::load(std::make_shared<OneFileSource>(css), *document));
        for (const bool dark : {false, true}) {
            const CssEnvironment environment{.width = 600, .height = 800, .fontSize = 18, .dark = dark};
            // Styles belong to one environment, so the map starts empty for light and again for
            // dark.
            QHash<const ReaderNode*, CssComputedStylePtr> styles;
            for (const ReaderNode* node : document->nodes()) {
                if (!node->isElement()) {
                    continue;
                }
                // A parent with no entry yet yields null, so a child inherits only if nodes()
                // lists its parent first.
                const CssComputedStylePtr parent = node->parent() ? styles.value(node->parent()) : nullptr;
                const CssComputedStylePtr style = sheet->compute(*node, environment, parent);
                styles.insert(node, style);
                for (const QString& pseudo : {QStringLiteral("before"), QStringLiteral("after")}) {
                    // A pseudo-element inherits from its own element, hence style and not parent.
                    if (sheet->hasPseudoCandidates(*node, pseudo)) {
                        sheet->compute(*node, environment, style, pseudo);
                    }
                }
            }
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
