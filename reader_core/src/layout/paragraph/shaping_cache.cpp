#include "reader_core/src/layout/paragraph/shaping_cache.h"

#include "reader_core/src/layout/paragraph/font_face.h"

namespace {

// Keys are mostly words: a plain FNV-1a beats a keyed string hash by far here.
size_t hashOf(const void* face, quint32 script, bool rtl, bool spaced, const void* language, QStringView before,
              QStringView text, QStringView after)
{
    size_t h = 1469598103934665603ull ^ size_t(reinterpret_cast<quintptr>(face)) ^ (size_t(script) << 2) ^ size_t(rtl)
        ^ (size_t(spaced) << 1) ^ size_t(reinterpret_cast<quintptr>(language));
    for (const QStringView part : {before, text, after}) {
        for (const QChar unit : part) {
            h = (h ^ unit.unicode()) * 1099511628211ull;
        }
        h = (h ^ 0xFFFFu) * 1099511628211ull;  // keeps "ab" + "c" apart from "a" + "bc"
    }
    return h;
}

} // namespace

ShapingCache::ShapingCache() = default;
ShapingCache::~ShapingCache() = default;

size_t ShapingCache::Hash::operator()(const StoredKey& key) const
{
    return hashOf(key.face, key.script, key.rtl, key.spaced, key.language, key.before(), key.text(), key.after());
}

size_t ShapingCache::Hash::operator()(const Key& key) const
{
    return hashOf(key.face, key.script, key.rtl, key.spaced, key.language, key.before, key.text, key.after);
}

bool ShapingCache::Equal::operator()(const StoredKey& a, const StoredKey& b) const
{
    return a.face == b.face && a.script == b.script && a.rtl == b.rtl && a.spaced == b.spaced && a.language == b.language
        && a.beforeSize == b.beforeSize && a.textSize == b.textSize && a.units == b.units;
}

bool ShapingCache::Equal::operator()(const Key& a, const StoredKey& b) const
{
    return a.face == b.face && a.script == b.script && a.rtl == b.rtl && a.spaced == b.spaced && a.language == b.language
        && a.text == b.text() && a.before == b.before() && a.after == b.after();
}

const ShapingCache::Glyphs* ShapingCache::find(const Key& key) const
{
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return nullptr;
    }
    ++reused_;
    return &it->second;
}

const ShapingCache::Glyphs& ShapingCache::insert(const Key& key, const std::shared_ptr<FontFace>& face,
                                                 std::span<const Glyph> glyphs)
{
    ++shaped_;
    // The face must outlive its entries: a freed face's address may come back for another.
    faces_.insert(face);
    StoredKey stored{key.face, key.script, key.rtl, key.spaced, key.language, {}, int(key.before.size()), int(key.text.size())};
    stored.units.reserve(size_t(key.before.size() + key.text.size() + key.after.size()));
    for (const QStringView part : {key.before, key.text, key.after}) {
        stored.units.append(part.utf16(), size_t(part.size()));
    }
    // About a node, a key of three strings with their headers and the glyphs: counted so
    // since the budget was set, which lets go at the same entries whatever holds them.
    constexpr qint64 entryBytes = 3 * sizeof(void*) + 3 * sizeof(QString) + sizeof(std::vector<Glyph>) + 96;
    bytes_ += entryBytes + qint64(glyphs.size() * sizeof(Glyph))
        + 2 * qint64(key.before.size() + key.text.size() + key.after.size());
    // Made in its node: a word's glyphs are copied once, from the shaper's scratch.
    const auto [at, made] = entries_.try_emplace(std::move(stored), glyphs.begin(), glyphs.end());
    if (!made) {
        at->second = Glyphs(glyphs.begin(), glyphs.end());
    }
    return at->second;
}

void ShapingCache::trim(qint64 budget)
{
    size_t freed = 0;
    while (!retired_.empty() && freed < freedPerTrim) {
        Entries& oldest = retired_.front();
        for (; !oldest.empty() && freed < freedPerTrim; ++freed) {
            oldest.erase(oldest.begin());
        }
        if (oldest.empty()) {
            retired_.erase(retired_.begin());
        }
    }
    if (bytes_ <= budget) {
        return;
    }
    // Never looked up again, so the faces their keys name may go now.
    retired_.push_back(std::move(entries_));
    entries_ = Entries();
    faces_.clear();
    bytes_ = 0;
}

size_t ShapingCache::retiredEntries() const
{
    size_t count = 0;
    for (const Entries& entries : retired_) {
        count += entries.size();
    }
    return count;
}
