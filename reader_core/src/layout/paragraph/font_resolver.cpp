/*
 * Turns a family list, weight and style into an ordered list of faces, then a single character
 * into one of those or a system fallback. Answers of `faces` live in a hash, with a small ring of
 * pointers into it that is tried first; `faces` empties both when the generation of the registry
 * or of the system fonts has moved. `addUnknownSystemFamilies` and `addFallbackQueries` only list
 * the system lookups that `faces` and `faceFor` would make, so a change to how either of those
 * chooses needs the matching change in its counterpart.
 */
#include "reader_core/src/layout/paragraph/font_resolver.h"

#include "platform/application_singleton.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <QSet>

#include <unicode/uchar.h>

#include <algorithm>

FontResolver& FontResolver::instance()
{
    return applicationSingleton<FontResolver>();
}

// The reference points into `cache_`, so a later call that inserts or clears may invalidate it;
// don't keep it across calls.
const std::vector<std::shared_ptr<FontFace>>& FontResolver::faces(const QStringList& families, int weight, bool italic)
{
    FontRegistry& registry = FontRegistry::instance();
    // Either source changing (the book's fonts, or the machine's) makes the faces stale.
    const int systemGeneration = SystemFonts::instance().generation();
    // The stored generations start at -1 and the registry's at 0, so the first call always comes
    // through here.
    if (registry.generation() != registryGeneration_ || systemGeneration != systemGeneration_) {
        clear();
        registryGeneration_ = registry.generation();
        systemGeneration_ = systemGeneration;
    }
    for (const LastFaces& last : last_) {
        // A null `faces` marks an unused slot. The family list is compared last, as the costliest
        // test.
        if (last.faces && last.weight == weight && last.italic == italic && last.families == families) {
            return *last.faces;
        }
    }
    // The separator keeps the lists {"A", "B"} and {"AB"} apart; at 700 italic the key ends in
    // "|700i".
    const QString key = families.join(QChar(0x1F)) + u'|' + QString::number(weight) + (italic ? QStringLiteral("i") : QStringLiteral("n"));
    auto found = cache_.find(key);
    if (found != cache_.end()) {
        remember(families, weight, italic, &*found);
        return *found;
    }
    std::vector<std::shared_ptr<FontFace>> out;
    auto add = [&out](std::shared_ptr<FontFace> face) {
        // Two names may resolve to the same face; it keeps its first, preferred place. A family
        // without a match adds nothing.
        if (face && std::find(out.begin(), out.end(), face) == out.end()) {
            out.push_back(std::move(face));
        }
    };
    for (const QString& family : families) {
        // A registered name hides the system family of that name, even if none of its faces opens.
        if (registry.hasFamily(family)) {
            add(registry.match(family, weight, italic));
        } else {
            add(SystemFonts::instance().family(family, weight, italic));
        }
    }
    // Comes last so that it never displaces a listed family; if the list already yielded this
    // face, `add` drops it.
    add(SystemFonts::instance().family(QStringLiteral("sans-serif"), weight, italic));
    const auto inserted = cache_.insert(key, std::move(out));
    // The table may have moved what the others pointed at.
    last_ = {};
    remember(families, weight, italic, &*inserted);
    return *inserted;
}

void FontResolver::addUnknownSystemFamilies(const QStringList& families, int weight, bool italic,
                                            std::vector<SystemFonts::FamilyQuery>& out) const
{
    for (const LastFaces& last : last_) {
        if (last.faces && last.weight == weight && last.italic == italic && last.families == families) {
            return;
        }
    }
    const FontRegistry& registry = FontRegistry::instance();
    const SystemFonts& system = SystemFonts::instance();
    const auto add = [&](const QString& family) {
        if (!system.knowsFamily(family, weight, italic)
            && std::none_of(out.begin(), out.end(), [&](const SystemFonts::FamilyQuery& q) {
                   return q.weight == weight && q.italic == italic && q.name == family;
               })) {
            out.push_back({family, weight, italic});
        }
    };
    for (const QString& family : families) {
        if (!registry.hasFamily(family)) {
            add(family);
        }
    }
    add(QStringLiteral("sans-serif"));
}

void FontResolver::remember(const QStringList& families, int weight, bool italic,
                            const std::vector<std::shared_ptr<FontFace>>* faces)
{
    last_[nextLast_] = {families, weight, italic, faces};
    // Wraps from 3 to 0, overwriting the oldest entry. Clearing `last_` leaves this index alone,
    // which only changes which empty slot is filled first.
    nextLast_ = (nextLast_ + 1) % last_.size();
}

namespace {
// Kept per thread and never reset here, so a measurement is the difference between two readings.
thread_local quint64 weighedUnitCount = 0;
} // namespace

quint64 detail::weighedUnits()
{
    return weighedUnitCount;
}

void FontResolver::addFallbackQueries(QStringView text, int from, int to,
                                      const std::vector<std::shared_ptr<FontFace>>& faces, int weight, bool italic,
                                      std::vector<SystemFonts::FallbackQuery>& out) const
{
    // Counts the range clipped to the text, in code units: -2 to 10 over a text of 6 units adds 6,
    // and a reversed range adds 0.
    weighedUnitCount += quint64(std::max(0, std::min(to, int(text.size())) - std::max(0, from)));
    // A paragraph repeats most of its characters: each is weighed once.
    QSet<char32_t> seen;
    char32_t last = 0;
    for (int i = std::max(0, from); i < to && i < text.size();) {
        char32_t codePoint = text[i].unicode();
        // A pair is joined only when its low half lies before `to`; a high half cut off by the
        // range is weighed alone, as one unit.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < to && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
        }
        i += codePoint > 0xFFFF ? 2 : 1;
        if (codePoint == last || codePoint < 0x20) {
            continue;
        }
        last = codePoint;
        // Unicode gives the emoji property to digits, '#' and '*' too; the lower bound keeps these
        // as ordinary text and spares them the property lookup.
        const bool emoji = codePoint >= 0x231A && u_hasBinaryProperty(UChar32(codePoint), UCHAR_EMOJI);
        const bool covered = std::any_of(faces.begin(), faces.end(), [codePoint](const std::shared_ptr<FontFace>& face) {
            return face->covers(codePoint);
        });
        if ((!emoji && covered) || seen.contains(codePoint)) {
            continue;
        }
        seen.insert(codePoint);
        // An emoji no face covers gets two queries, because `faceFor` goes on to the plain
        // fallback when the colour lookup brings no colour face. A covered emoji gets only the
        // first, an uncovered letter only the second.
        if (emoji) {
            out.push_back({codePoint, weight, italic, true});
        }
        if (!covered) {
            out.push_back({codePoint, weight, italic, false});
        }
    }
}

std::shared_ptr<FontFace> FontResolver::faceFor(char32_t codePoint, const std::vector<std::shared_ptr<FontFace>>& faces,
                                                int weight, bool italic, bool emoji)
{
    // Emoji read as pictures: a colour face wins over the monochrome emoji many text
    // fonts carry.
    if (emoji) {
        auto colour = SystemFonts::instance().fallback(codePoint, weight, italic, true);
        // The system may answer with a face that has no colour glyphs; that one is passed over,
        // and the listed faces get their turn.
        if (colour && colour->hasColorGlyphs()) {
            return colour;
        }
    }
    for (const auto& face : faces) {
        if (face->covers(codePoint)) {
            return face;
        }
    }
    if (auto fallback = SystemFonts::instance().fallback(codePoint, weight, italic)) {
        return fallback;
    }
    // Null only when `faces` is empty and the system has no fallback either.
    return faces.empty() ? nullptr : faces.front();
}
