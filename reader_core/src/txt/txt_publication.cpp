/*
 * Presents the index of a TXT book as sections, contents entries and positions. Byte offsets tie
 * these together: the same number appears in an item's id, its "txt/" path and the location built
 * from it. The two lists are caches that each call extends from the source, while loading,
 * resolving and closing are passed on to the source.
 */
#include "reader_core/src/txt/txt_publication.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/publication/publication_link.h"

QCoro::Task<std::shared_ptr<TxtPublication>> TxtPublication::open(QString path, std::vector<TxtRecognitionRule> rules,
                                                                 bool countWords)
{
    auto source = co_await TxtSource::open(std::move(path), countWords, std::move(rules));
    // The constructor is private, which rules out std::make_shared.
    co_return std::shared_ptr<TxtPublication>(new TxtPublication(std::move(source)));
}

// Builds only the sections added since the last call: with 3 cached and 5 blocks indexed, it makes
// numbers 3 and 4. This holds only while the source appends blocks and leaves earlier ones as they
// were.
QList<PublicationSection> TxtPublication::sections() const
{
    const auto& blocks = source_->blocks();
    for (auto n = static_cast<size_t>(sections_.size()); n < blocks.size(); ++n) {
        const TxtBlockEntry& block = blocks[n];
        PublicationSection section;
        // A block starting at byte 120000 gets the id "txt-120000" and the path "txt/120000".
        section.idref = QStringLiteral("txt-%1").arg(block.startByte);
        section.resource.path = QStringLiteral("txt/%1").arg(block.startByte);
        section.resource.mediaType = QStringLiteral("text/plain");
        section.resource.size = block.endByte - block.startByte;
        section.location = TxtLocation(block.startByte, 0).toString();
        section.linear = true;
        sections_.append(section);
    }
    return sections_;
}

// Extended like sections(). The path carries the heading's own offset, in the form resolve()
// accepts, so it needs no section with that same path.
QList<PublicationTocItem> TxtPublication::toc() const
{
    const auto& chapters = source_->chapters();
    for (auto n = static_cast<size_t>(toc_.size()); n < chapters.size(); ++n) {
        const TxtChapterEntry& chapter = chapters[n];
        PublicationTocItem item;
        item.id = QStringLiteral("txt-%1").arg(chapter.byteOffset);
        item.label = chapter.title;
        PublicationLink link;
        link.path = QStringLiteral("txt/%1").arg(chapter.byteOffset);
        item.href = link;
        toc_.append(item);
    }
    return toc_;
}

QCoro::Task<ReaderDocumentPtr> TxtPublication::loadSection(int index)
{
    // The copy lives in the coroutine frame and keeps the source alive if the publication is
    // released during the wait.
    auto source = source_;
    const auto document = co_await source->loadBlock(index);
    co_return document->document();
}

// The co_return after the throws is never reached, but it makes this a coroutine, so the error
// arrives through the awaited task and not at the call.
QCoro::Task<QByteArray> TxtPublication::readResource(QString)
{
    // A TXT book has no resources.
    if (resourcesClosed_) {
        throw StateError(QStringLiteral("Publication resources are closed"));
    }
    throw FormatError(QStringLiteral("Missing publication resource"));
    co_return {};
}

// Accepts contents links as well as location texts: a link is first rewritten as a location at
// code unit 0 of its byte.
QCoro::Task<PublicationPosition> TxtPublication::resolve(QString location)
{
    auto source = source_;
    if (location.startsWith(QLatin1String("txt/"))) {
        const PublicationLink link = PublicationLink::resolve(QString(), location);
        bool ok = false;
        // Drops the four characters of "txt/": "txt/4096" gives 4096. Anything but a number there
        // is a FormatError.
        const qint64 byte = link.path.mid(4).toLongLong(&ok);
        if (!ok) {
            throw FormatError(QStringLiteral("Invalid TXT link"), location);
        }
        location = TxtLocation(byte, 0).toString();
    }
    const TxtSourceRange range = co_await source->resolve(location);
    co_return PublicationPosition{{range.start.blockIndex, range.start.point, range.start.document},
                                  {range.end.blockIndex, range.end.point, range.end.document}};
}

QString TxtPublication::locationFor(int section, const SourceRange& range) const
{
    // The document is found from the point itself; the section index is only checked against it,
    // by comparing block start bytes.
    const auto startDocument = TxtDocument::forPoint(range.start());
    const auto& blocks = source_->blocks();
    if (section < 0 || static_cast<size_t>(section) >= blocks.size()) {
        throw RangeError(QStringLiteral("Invalid TXT section index: %1").arg(section));
    }
    if (blocks[static_cast<size_t>(section)].startByte != startDocument->block().startByte) {
        throw ArgumentError(QStringLiteral("Location does not belong to the requested TXT section"));
    }
    const TxtLocation start = startDocument->locationFor(range.start());
    if (range.isCollapsed()) {
        return start.toString();
    }
    // The end is looked up in its own document, so a range may end in another block than it starts
    // in.
    const TxtLocation end = TxtDocument::forPoint(range.end())->locationFor(range.end());
    return TxtLocation(start.byteOffset(), start.codeUnitOffset(), end.byteOffset(), end.codeUnitOffset()).toString();
}

// Gives the first and last section, both inclusive. Texts not starting with "txtloc(", such as
// "txt/" links, go to the base class.
QCoro::Task<std::pair<int, int>> TxtPublication::sectionRange(QString location)
{
    if (!location.startsWith(QLatin1String("txtloc("))) {
        co_return co_await ReaderPublication::sectionRange(std::move(location));
    }
    auto source = source_;
    const TxtLocation parsed = TxtLocation::parse(location);
    const int first = co_await source->blockForByte(parsed.byteOffset());
    // Without an end offset the start is used again, so first and last are the same block.
    const int last = co_await source->blockForByte(parsed.endByteOffset().value_or(parsed.byteOffset()));
    co_return std::pair<int, int>{first, last};
}

QCoro::Task<> TxtPublication::waitForIndex()
{
    auto source = source_;
    co_await source->waitForIndex();
}

QCoro::Task<> TxtPublication::close()
{
    auto source = source_;
    co_await source->close();
    // Set only once the source has closed, so a failed close leaves it false. It touches this
    // object after the wait: the publication must live until the task ends.
    resourcesClosed_ = true;
}
