// Any bytes as a section with its style sheet, laid out on a small page: the input is the
// CSS, a 0x1E byte and the body's markup. Byte 0 of the CSS part picks the writing mode,
// whether the pass only counts pages and whether paragraphs are reflowed as a TXT book's. Every layout step calls the checkpoint, which keeps a
// work budget: an input that needs more is a finding of its own, not a harness timeout.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/reader_publication.h"

namespace {

// A book of no resources: the section under test is all there is.
class EmptyPublication final : public ReaderPublication {
public:
    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override { return {}; }
    QList<PublicationTocItem> toc() const override { return {}; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int) override { throw UnsupportedError(QStringLiteral("No sections")); }
    QCoro::Task<QByteArray> readResource(QString path) override { return missing(std::move(path)); }
    QCoro::Task<PublicationPosition> resolve(QString) override { throw UnsupportedError(QStringLiteral("No positions")); }
    QString locationFor(int, const SourceRange&) const override { return {}; }
    QCoro::Task<> close() override { co_return; }

private:
    static QCoro::Task<QByteArray> missing(QString path)
    {
        throw FormatError(QStringLiteral("Missing EPUB resource"), path);
        co_return QByteArray();
    }

    PublicationMetadata metadata_{QString(), QStringList()};
};

QCoro::Task<> layOut(NativePageLayout* engine, ReaderDocumentPtr document, ReaderLayoutSettings settings,
                     ReaderLayoutCheckpoint checkpoint, bool countOnly)
{
    if (countOnly) {
        co_await engine->countPages(document, settings, checkpoint);
    } else {
        const std::shared_ptr<ReaderLayout> layout = co_await engine->layout(document, settings, checkpoint);
        layout->dispose();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureGuiApplication();
    const QList<QByteArray> parts = fuzz::parts(data, size);
    if (parts.size() < 2 || parts[0].isEmpty()) {
        return 0;
    }
    const uchar mode = uchar(parts[0][0]);
    const QString css = QString::fromUtf8(parts[0].mid(1));
    const QString body = QString::fromUtf8(parts[1]);
    static const auto publication = std::make_shared<EmptyPublication>();
    static const auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);

    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(240, 320);
    settings.padding = QMarginsF(10, 10, 10, 10);
    settings.fontSize = 14;
    settings.lineHeight = 1.3;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    static const char* modes[] = {"original", "horizontal", "vertical"};
    settings.writingMode = QString::fromLatin1(modes[mode % 3]);
    settings.columns = 1 + (mode >> 4) % 2;
    settings.reflowParagraphs = (mode & 0x20) != 0;

    long steps = 0;
    const ReaderLayoutCheckpoint checkpoint = [&steps]() -> std::optional<QCoro::Task<>> {
        fuzz::spend(steps, 2'000'000, "layout");
        return std::nullopt;
    };
    try {
        const ReaderDocumentPtr document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style>") + css
                + QStringLiteral("</style></head><body>") + body + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml"));
        fuzz::runBlocking(layOut(&engine, document, settings, checkpoint, mode & 0x08));
    } catch (const TarvoError&) {
    }
    return 0;
}
