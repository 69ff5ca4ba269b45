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
