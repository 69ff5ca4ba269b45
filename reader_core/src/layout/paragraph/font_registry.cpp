#include "reader_core/src/layout/paragraph/font_registry.h"

#include "platform/tarvo_error.h"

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
    return have > wanted ? have - wanted : 1000 + (wanted - have);
}

}  // namespace

std::shared_ptr<FontFace> matchFontFace(const std::vector<std::shared_ptr<FontFace>>& faces, int weight, bool italic)
{
    std::shared_ptr<FontFace> best;
    int bestScore = std::numeric_limits<int>::max();
    for (const auto& face : faces) {
        const int score = (face->italic() == italic ? 0 : 10000) + weightPenalty(weight, face->weight());
        if (score < bestScore) {
            best = face;
            bestScore = score;
        }
    }
    return best;
}

FontRegistry& FontRegistry::instance()
{
    static FontRegistry registry;
    return registry;
}

void FontRegistry::registerFamily(const QString& family, const QList<QByteArray>& fonts)
{
    std::vector<std::shared_ptr<FontFace>> faces;
    for (const QByteArray& bytes : fonts) {
        auto fileFaces = FontFace::allFromData(bytes);
        faces.insert(faces.end(), fileFaces.begin(), fileFaces.end());
    }
    if (faces.empty()) {
        throw FormatError(QStringLiteral("Font data is not readable"));
    }
    auto& into = families_[family];
    into.insert(into.end(), faces.begin(), faces.end());
    ++generation_;
}

bool FontRegistry::hasFamily(const QString& family) const
{
    return families_.contains(family);
}

std::shared_ptr<FontFace> FontRegistry::match(const QString& family, int weight, bool italic) const
{
    auto found = families_.constFind(family);
    return found == families_.constEnd() ? nullptr : matchFontFace(*found, weight, italic);
}
