/*
 * Judges from sizes and counts whether a remote book is a comic. probeOf copies the needed facts
 * out of an open publication, isLikelyComic decides from that copy, and shouldWarn adds the user's
 * preference. An EPUB is judged by weighing the image bytes of its manifest against the bytes of
 * its sections, a MOBI by counting pictures and characters in the parsed document. Lists longer
 * than maxItems are not copied: probeOf hands on maxItems + 1 empty entries, which isLikelyComic
 * refuses.
 */
#include "app/service/stream_novel_comic_preflight.h"

#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/publication_link.h"

#include <QHash>

#include <algorithm>

namespace {

const QString kPreflightDisabledKey = QStringLiteral("streamNovelComicPreflightDisabled");

} // namespace

bool StreamNovelComicPreflight::enabled() const
{
    // Only the exact text "true" switches the check off; a missing or different value leaves it
    // on.
    return preferences_.getString(kPreflightDisabledKey).value_or(QString()) != QLatin1String("true");
}

QCoro::Task<> StreamNovelComicPreflight::disable()
{
    const bool saved = co_await preferences_.setString(kPreflightDisabledKey, QStringLiteral("true"));
    if (!saved) {
        throw StateError(QStringLiteral("Failed to save stream comic preflight preference"));
    }
}

bool StreamNovelComicPreflight::shouldWarn(bool isStreamBook, const Probe& probe, const ReaderDocument* document) const
{
    // The cheap tests come first, so the document is walked only for a remote book while the check
    // is on.
    return isStreamBook && enabled() && isLikelyComic(probe, document);
}

bool StreamNovelComicPreflight::isLikelyComic(const Probe& probe, const ReaderDocument* document)
{
    if (probe.format == Probe::Format::other || probe.sections.size() > maxItems) {
        return false;
    }
    // n counts the sections that make up the reading content and text adds up their bytes, markup
    // included.
    qint64 n = 0;
    qint64 text = 0;
    for (const Probe::Section& section : probe.sections) {
        // Sections outside the linear order and the navigation document are not pages, and their
        // size would distort the ratio.
        if (!section.linear || section.resource.properties.contains(QStringLiteral("nav"))) {
            continue;
        }
        if (probe.format == Probe::Format::epub &&
            (section.landmarkTypes.contains(QStringLiteral("cover")) || section.landmarkTypes.contains(QStringLiteral("toc")))) {
            continue;
        }
        if (section.resource.size <= 0) {
            return false; // an unknown size says nothing
        }
        ++n;
        text += section.resource.size;
    }
    // Without this stop, a text size of 0 would satisfy both size comparisons below.
    if (n == 0) {
        return false;
    }
    if (probe.format == Probe::Format::epub) {
        if (probe.manifest.size() > maxItems) {
            return false;
        }
        qint64 m = 0;
        qint64 images = 0;
        for (const Probe::Resource& resource : probe.manifest) {
            // Only pictures that could be pages count: no SVG, not the cover, nothing under 4096
            // bytes. An unknown size of 0 or less falls under that limit too.
            if (!resource.mediaType.startsWith(QLatin1String("image/")) || resource.mediaType == QLatin1String("image/svg+xml") ||
                (!probe.coverHref.isEmpty() && resource.href == probe.coverHref) || resource.size < 4096) {
                continue;
            }
            ++m;
            images += resource.size;
        }
        // At least four pictures, one for every two sections, at most 8192 text bytes per picture
        // and eight times as many image bytes as text. For example, 20 sections of 2,000 bytes
        // with 20 pictures of 300,000 pass: 40,000 <= 163,840 and 6,000,000 >= 320,000. A book of
        // 30 sections with 10 pictures fails, as 20 < 30.
        return m >= 4 && 2 * m >= n && text <= 8192 * m && images >= 8 * text;
    }
    // From here on the format is MOBI, which is judged by its document; without a document or a
    // body the answer is false.
    const ReaderNode* body = document ? document->body() : nullptr;
    if (!body) {
        return false;
    }
    int nodes = 0;
    qint64 pictures = 0;
    qint64 characters = 0;
    for (const ReaderNode* node : body->descendants()) {
        // Counted during the walk, so a huge document is given up after maxItems nodes.
        if (++nodes > maxItems) {
            return false;
        }
        if (node->isText()) {
            // Trimming keeps the white space between tags from counting as text. The 201st
            // character settles the answer, which spares the rest of the walk.
            characters += node->text().trimmed().size();
            if (characters > 200) {
                return false;
            }
            continue;
        }
        const QStringView name = node->localName();
        if (name == QLatin1String("img") || name == QLatin1String("image")) {
            ++pictures;
        }
    }
    // A fixed-layout book needs one picture, any other four. The text limit is 4096 bytes per
    // section or per picture, whichever are more: one section with 30 pictures may hold 122,880
    // bytes.
    return (pictures >= 4 || (probe.fixedLayout && pictures >= 1)) && text <= 4096 * std::max(n, pictures);
}

StreamNovelComicPreflight::Probe StreamNovelComicPreflight::probeOf(const ReaderPublication& publication)
{
    Probe probe;
    const auto resourceOf = [](const PublicationResource& resource) {
        return Probe::Resource{resource.path, resource.mediaType, resource.size, resource.properties};
    };
    if (const auto* epub = dynamic_cast<const EpubPublication*>(&publication)) {
        probe.format = Probe::Format::epub;
        probe.coverHref = epub->coverPath().value_or(QString());
        if (epub->manifest().size() <= maxItems) {
            for (const PublicationResource& resource : epub->manifest()) {
                probe.manifest.append(resourceOf(resource));
            }
        } else {
            probe.manifest.resize(maxItems + 1); // past the limit: the check says no
        }
    } else if (dynamic_cast<const MobiPublication*>(&publication)) {
        probe.format = Probe::Format::mobi;
        probe.fixedLayout = publication.metadata().rendition.value(QStringLiteral("layout")) == QLatin1String("pre-paginated");
    } else {
        // The format is still other, which isLikelyComic refuses at its first test.
        return probe;
    }
    const QList<PublicationSection> sections = publication.sections();
    // The same mark as for the manifest; returning here also spares the landmark lookup.
    if (sections.size() > maxItems) {
        probe.sections.resize(maxItems + 1);
        return probe;
    }
    // The landmarks of the navigation document (EPUB 3) and the guide's references (EPUB 2)
    // by the resource they name.
    QHash<QString, QStringList> landmarks;
    const auto* epub = dynamic_cast<const EpubPublication*>(&publication);
    if (epub) {
        landmarks = epub->landmarks();
    }
    if (epub && epub->packageDocument()) {
        const ReaderDocument& package = *epub->packageDocument();
        if (const ReaderNode* guide = package.root().firstElement(u"guide")) {
            int seen = 0;
            for (const ReaderNode* reference : guide->elements()) {
                if (++seen > maxItems) {
                    break;
                }
                const std::optional<QString> href = reference->attribute(u"href");
                const std::optional<QString> type = reference->attribute(u"type");
                if (href && type) {
                    // A guide href is relative to the package document, so it is resolved to the
                    // path form that section.resource.path is compared with below. The types are
                    // added to those the navigation document gave for that path, and an attribute
                    // such as "cover title" counts as two.
                    landmarks[PublicationLink::resolve(package.path(), *href).path].append(
                        type->split(QLatin1Char(' '), Qt::SkipEmptyParts));
                }
            }
        }
    }
    for (const PublicationSection& section : sections) {
        Probe::Section entry;
        entry.resource = resourceOf(section.resource);
        entry.linear = section.linear;
        // A path without landmarks gets an empty list, so its section counts as a reading page.
        entry.landmarkTypes = landmarks.value(section.resource.path);
        probe.sections.append(entry);
    }
    return probe;
}
