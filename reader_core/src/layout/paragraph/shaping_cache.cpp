#include "reader_core/src/layout/paragraph/shaping_cache.h"

#include "reader_core/src/layout/paragraph/font_face.h"

namespace {

QString owned(QStringView view)
{
    return QString(reinterpret_cast<const QChar*>(view.data()), view.size());
}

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
    return hashOf(key.face, key.script, key.rtl, key.spaced, key.language, key.before, key.text, key.after);
}

size_t ShapingCache::Hash::operator()(const Key& key) const
{
    return hashOf(key.face, key.script, key.rtl, key.spaced, key.language, key.before, key.text, key.after);
}

bool ShapingCache::Equal::operator()(const StoredKey& a, const StoredKey& b) const
{
    return a.face == b.face && a.script == b.script && a.rtl == b.rtl && a.spaced == b.spaced && a.language == b.language
        && a.text == b.text && a.before == b.before && a.after == b.after;
}

bool ShapingCache::Equal::operator()(const Key& a, const StoredKey& b) const
{
    return a.face == b.face && a.script == b.script && a.rtl == b.rtl && a.spaced == b.spaced && a.language == b.language
        && a.text == QStringView(b.text) && a.before == QStringView(b.before) && a.after == QStringView(b.after);
}

const std::vector<ShapingCache::Glyph>* ShapingCache::find(const Key& key) const
{
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return nullptr;
    }
    ++reused_;
    return &it->second;
}

const std::vector<ShapingCache::Glyph>& ShapingCache::insert(const Key& key, const std::shared_ptr<FontFace>& face,
                                                             std::vector<Glyph> glyphs)
{
    ++shaped_;
    // The face must outlive its entries: a freed face's address may come back for another.
    faces_.insert(face);
    StoredKey stored{key.face, key.script, key.rtl, key.spaced, key.language,
                     owned(key.before), owned(key.text), owned(key.after)};
    // The node, three strings with their headers and the glyphs.
    bytes_ += qint64(sizeof(StoredKey) + sizeof(glyphs) + 96 + glyphs.size() * sizeof(Glyph))
        + 2 * qint64(key.before.size() + key.text.size() + key.after.size());
    return entries_.insert_or_assign(std::move(stored), std::move(glyphs)).first->second;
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
