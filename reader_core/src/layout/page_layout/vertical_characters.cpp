/*
 * Classifies a character by looking it up in three literal sets in turn, then scanning its units
 * for a surrogate pair or an East Asian code; the first match decides.
 */
#include "reader_core/src/layout/page_layout/vertical_characters.h"

namespace detail {

namespace {

const char16_t brackets[] = u"「」『』（）()［］[]｛｝{}〈〉《》＜＞【】〔〕〖〗〘〙〚〛“”‘’";
const char16_t dashes[] = u"—–―─…‥ー－";
const char16_t punctuation[] = u"、。，．,.：:；;！？!?·・•‧⋯⋮";

// Only single-unit characters can match a set: 「 followed by a variation selector falls through to
// the scan and ends upright without a quarter turn.
bool holds(QStringView set, QStringView character) { return character.size() == 1 && set.contains(character.front()); }

bool eastAsian(char32_t c)
{
    return (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE10 && c <= 0xFE6F) || (c >= 0xFF01 && c <= 0xFF60);
}

} // namespace

VerticalCharacter VerticalCharacter::of(QStringView character)
{
    if (holds(brackets, character)) {
        return {true, 1, false};
    }
    if (holds(dashes, character)) {
        return {true, 1, true};
    }
    if (holds(punctuation, character)) {
        return {true, 0, true};
    }
    for (qsizetype i = 0; i < character.size(); ++i) {
        const QChar unit = character[i];
        if (unit.isHighSurrogate() && i + 1 < character.size() && character[i + 1].isLowSurrogate()) {
            return {true, 0, false};
        }
        if (eastAsian(unit.unicode())) {
            return {true, 0, false};
        }
    }
    // Nothing matched, as for "A" or an empty view, so the defaults leave it sideways.
    return {};
}

} // namespace detail
