/*
 * Keeps font faces grouped under family names and picks the one whose weight and style score the
 * lowest penalty. Font bytes become members, a shared file plus a face index, in `read`, called
 * either by `registerFamily` directly or on a worker by `prepareInBackground`; the worker's result
 * is registered only when the caller hands it to `registerFamily`. `match` and the worker both go
 * through `nearest`, which scores unopened faces and opens the winner. A successful registration
 * raises the generation, by which holders of earlier answers notice the change.
 */
#include "reader_core/src/layout/paragraph/font_registry.h"

#include "platform/application_singleton.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Distance of a face's weight from the wanted one, smaller is better, by the order CSS
// gives: 400 tries 500 first then lighter then heavier; lighter wants go lighter first,
// heavier wants go heavier first.
int weightPenalty(int wanted, int have)
{
    if (have == wanted) {
        return 0;
    }
    // The steps of 1000 keep the three groups apart: for a wanted 400, a 500 face scores 100, a
    // 300 face 1100 and a 700 face 2300.
    if (wanted >= 400 && wanted <= 500) {
        if (have > wanted && have <= 500) {
            return have - wanted;
        }
        if (have < wanted) {
            return 1000 + (wanted - have);
        }
        return 2000 + (have - wanted);
    }
    if (wanted < 400) {
        return have < wanted ? wanted - have : 1000 + (have - wanted);
    }
    // For a wanted 700, a 900 face scores 200 and a 600 face 1100, so the heavier one wins
    // although it is further off.
    return have > wanted ? have - wanted : 1000 + (wanted - have);
}

int matchPenalty(int wantedWeight, bool wantedItalic, int weight, bool italic)
{
    // The style term must exceed the largest weight penalty. For upright 400, an upright 700
    // scores 2300 and still beats an italic 400 at 10000.
    return (italic == wantedItalic ? 0 : 10000) + weightPenalty(wantedWeight, weight);
}

}  // namespace

std::shared_ptr<FontFace> matchFontFace(const std::vector<std::shared_ptr<FontFace>>& faces, int weight, bool italic)
{
    std::shared_ptr<FontFace> best;
    int bestScore = std::numeric_limits<int>::max();
    for (const auto& face : faces) {
        const int score = matchPenalty(weight, italic, face->weight(), face->italic());
        // Strictly less, so on a tie the earlier face stays; an empty list leaves `best` null.
        if (score < bestScore) {
            best = face;
            bestScore = score;
        }
    }
    return best;
}

FontRegistry& FontRegistry::instance()
{
    return applicationSingleton<FontRegistry>();
}

// Touches no member of the registry, which lets the worker call it. An empty result is not an
// error here; `registerFamily` throws for it.
FontRegistry::PreparedFamily FontRegistry::read(const QList<QByteArray>& fonts)
{
    PreparedFamily prepared;
    for (const QByteArray& bytes : fonts) {
        try {
            auto file = FontCollection::fromData(bytes);
            for (int face = 0; face < file->size(); ++face) {
                prepared.members.push_back(Member{file, face});
            }
        } catch (const FormatError&) {
            // Another file of the family may still be readable.
        }
    }
    return prepared;
}

void FontRegistry::registerFamily(const QString& family, const QList<QByteArray>& fonts)
{
    registerFamily(family, read(fonts));
}

// `fonts` is taken by value because the coroutine suspends and the worker needs bytes that do not
// depend on the caller's list.
QCoro::Task<FontRegistry::PreparedFamily> FontRegistry::prepareInBackground(QList<QByteArray> fonts)
{
    auto prepared = std::make_shared<PreparedFamily>();
    WorkerEntry entry = [prepared, fonts = std::move(fonts)](WorkerPort& port, WorkerMessage) {
        *prepared = read(fonts);
        // The faces `match` picks for the styles a book asks most; a collection's others
        // stay closed until asked.
        std::vector<std::shared_ptr<FontFace>> likeliest;
        for (const auto& [weight, italic] : {std::pair{400, false}, {700, false}, {400, true}, {700, true}}) {
            std::shared_ptr<FontFace> face = nearest(prepared->members, weight, italic);
            // One face may be the nearest for several of the four styles; comparing pointers keeps
            // it from being shaped again.
            if (face && std::find(likeliest.begin(), likeliest.end(), face) == likeliest.end()) {
                likeliest.push_back(std::move(face));
            }
        }
        for (const std::shared_ptr<FontFace>& face : likeliest) {
            char32_t sample = U'A';
            // The first character covered wins, so a font with both Latin and Chinese is shaped
            // with 'A'. If none is covered, 'A' is used all the same.
            for (const char32_t character : {U'A', U'\u4E00', U'\u3042', U'\uAC00', U'\u0410', U'\u0627'}) {
                if (face->covers(character)) {
                    sample = character;
                    break;
                }
            }
            detail::prepareToShape(*face, sample);
        }
        port.send(true);
    };
    co_await runWorkerJob(std::move(entry), QStringLiteral("book-fonts"));
    // Moved out only after the await, since the worker's entry writes to this same object.
    PreparedFamily out = std::move(*prepared);
    co_return out;
}

void FontRegistry::registerFamily(const QString& family, PreparedFamily prepared)
{
    // Checked before `families_[family]`, which would create an empty entry and make `hasFamily`
    // true for a family without faces.
    if (prepared.members.empty()) {
        throw FormatError(QStringLiteral("Font data is not readable"));
    }
    auto& into = families_[family];
    // Registering a name again adds to its members rather than replacing them; on equal scores the
    // earlier registration wins.
    into.insert(into.end(), prepared.members.begin(), prepared.members.end());
    ++generation_;
}

bool FontRegistry::hasFamily(const QString& family) const
{
    return families_.contains(family);
}

std::shared_ptr<FontFace> FontRegistry::match(const QString& family, int weight, bool italic) const
{
    auto found = families_.constFind(family);
    return found == families_.constEnd() ? nullptr : nearest(*found, weight, italic);
}

std::shared_ptr<FontFace> FontRegistry::nearest(const std::vector<Member>& members, int weight, bool italic)
{
    // Best first; each face that fails to open drops out, so this ends.
    while (true) {
        const Member* best = nullptr;
        int bestScore = std::numeric_limits<int>::max();
        for (const Member& member : members) {
            if (member.file->failed(member.face)) {
                continue;
            }
            // Weight and style come from the file by index, so scoring opens no face.
            const int score = matchPenalty(weight, italic, member.file->weight(member.face), member.file->italic(member.face));
            if (score < bestScore) {
                best = &member;
                bestScore = score;
            }
        }
        if (!best) {
            return nullptr;
        }
        // A null face sends the loop round again. It ends only because `failed` then holds for
        // this index; otherwise the same member would be picked forever.
        if (auto face = best->file->face(best->face)) {
            return face;
        }
    }
}
