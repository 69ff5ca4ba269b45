#include "reader_core/src/layout/reader_session/reader_direction_probe.h"

#include "reader_core/src/publication/reader_publication.h"

QCoro::Task<std::optional<ReaderDirectionEvidence>> DeclaredDirectionProbe::probe(
    std::shared_ptr<ReaderPublication> publication, ReaderLayoutSettings, std::function<void()> check)
{
    check();
    const std::optional<QString>& declared = publication->metadata().declaredDirection;
    QList<PublicationSection> sections = publication->sections();
    if (!declared || sections.isEmpty()) {
        co_return std::nullopt;
    }
    co_return ReaderDirectionEvidence{0, sections.front().resource.path, *declared == QStringLiteral("rtl"),
                                      QStringLiteral("body-start")};
}
