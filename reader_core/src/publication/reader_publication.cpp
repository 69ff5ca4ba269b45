/*
 * Holds what formats share: a section range derived from resolve, an index wait that ends at once,
 * and a small document to show for a section that cannot be read.
 */
#include "reader_core/src/publication/reader_publication.h"

QCoro::Task<std::pair<int, int>> ReaderPublication::sectionRange(QString location)
{
    const PublicationPosition position = co_await resolve(std::move(location));
    co_return std::pair<int, int>{position.start.section, position.end.section};
}

QCoro::Task<> ReaderPublication::waitForIndex()
{
    co_return;
}

ReaderDocumentPtr ReaderPublication::unreadableSection(const QString& path, const QString& reason)
{
    // The reason is escaped, so markup in it shows as text and the XHTML stays well formed.
    const QString text = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>%1</p></body></html>")
                             .arg(QStringLiteral("This chapter cannot be shown: %1").arg(reason).toHtmlEscaped());
    return ReaderDocument::parse(text, path, QStringLiteral("application/xhtml+xml"));
}
