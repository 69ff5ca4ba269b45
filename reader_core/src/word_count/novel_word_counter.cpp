#include "reader_core/src/word_count/novel_word_counter.h"

#include <unicode/uchar.h>

#include <QChar>

#include <array>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

bool isSeparator(char32_t c)
{
    return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x3004) || (c >= 0x3008 && c <= 0x3020) || c == 0x3030
        || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40)
        || (c >= 0xFF5B && c <= 0xFF65);
}

constexpr bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// What a character does to the count: ends a word, begins or goes on with one, counts as
// a word of its own (CJK), or changes nothing (a combining mark).
enum CharacterKind : quint8 { endsWord, inWordKind, cjkWord, leavesWord };

CharacterKind kindOf(char32_t c)
{
    if (c <= 0x7F) {
        return isAsciiAlphanumeric(c) ? inWordKind : endsWord;
    }
    if (NovelWordCounter::isCjk(c)) {
        return cjkWord;
    }
    if (isSeparator(c)) {
        return endsWord;
    }
    const int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (mask & (U_GC_L_MASK | U_GC_N_MASK)) {
        return inWordKind;
    }
    return (mask & U_GC_M_MASK) ? leavesWord : endsWord;
}

// The kind of every character of the Basic Multilingual Plane, worked out once: a Chinese
// novel is millions of characters, each of which would go through the range tests and
// ICU's category lookup.
const std::array<quint8, 0x10000>& basicKinds()
{
    static const auto table = [] {
        auto kinds = std::make_unique<std::array<quint8, 0x10000>>();
        for (char32_t c = 0; c < 0x10000; ++c) {
            (*kinds)[c] = kindOf(c);
        }
        return kinds;
    }();
    return *table;
}

} // namespace

// What each kind does in and out of a word: (1 when a word begins here) << 1 | in a word after.
constexpr std::array<quint8, 8> kindSteps = {
    0b00, 0b00,  // endsWord
    0b11, 0b01,  // inWordKind: begins a word outside one
    0b10, 0b10,  // cjkWord: a word of its own
    0b00, 0b01,  // leavesWord
};

void NovelWordCounter::addText(QStringView text)
{
    const std::array<quint8, 0x10000>& kinds = basicKinds();
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    // One table step per unit, Latin and CJK alike; only surrogate pairs leave the loop.
    qint64 count = count_;
    unsigned state = inWord_ ? 1 : 0;
#ifdef __SSE2__
    // Eight units at a time where they are all ideographs (a word each) and Chinese
    // punctuation, or all ASCII (words begin at a letter or digit after anything else):
    // most of a book's text.
    // Other blocks take the table steps below, unit by unit.
    static constexpr auto bitCounts = [] {
        std::array<quint8, 256> counts{};
        for (unsigned i = 0; i < 256; ++i) {
            counts[i] = quint8((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) + ((i >> 4) & 1)
                               + ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
        }
        return counts;
    }();
    const __m128i notAscii = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    // Units in [first, first + span), as an unsigned compare made signed by the sign bit.
    const auto within = [](__m128i units, char16_t first, char16_t span) {
        return _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(short(first))), _mm_set1_epi16(short(0x8000))),
                               _mm_set1_epi16(short(span ^ 0x8000)));
    };
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i han = within(units, 0x4E00, 0x5200);
        // Chinese punctuation between them ends no word it did not end already; so do the
        // general punctuation's quotes, dashes and ellipses, which a novel's dialogue is full of.
        const __m128i marks = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(within(units, 0x3000, 5), within(units, 0x3008, 0x19)), within(units, 0x2000, 0x70)),
            _mm_or_si128(within(units, 0xFF01, 0xF), within(units, 0xFF1A, 7)));
        if (_mm_movemask_epi8(_mm_or_si128(han, marks)) == 0xFFFF) {
            count += bitCounts[unsigned(_mm_movemask_epi8(_mm_packs_epi16(han, zero))) & 0xFF];
            state = 0;
            p += 8;
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, notAscii), zero)) == 0xFFFF) {
            const __m128i lower = _mm_or_si128(units, _mm_set1_epi16(0x20));
            const __m128i letter = _mm_and_si128(_mm_cmpgt_epi16(lower, _mm_set1_epi16('a' - 1)),
                                                 _mm_cmplt_epi16(lower, _mm_set1_epi16('z' + 1)));
            const __m128i digit = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16('0' - 1)),
                                                _mm_cmplt_epi16(units, _mm_set1_epi16('9' + 1)));
            const unsigned inWord = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(letter, digit), zero)));
            count += bitCounts[inWord & ~((inWord << 1) | state) & 0xFF];
            state = (inWord >> 7) & 1;
            p += 8;
            continue;
        }
        // A mixed block: its units one by one (a pair may end one past it).
        for (const char16_t* const stop = p + 8; p < stop;) {
            const char16_t u = *p;
            if ((u & 0xFC00) == 0xD800 && p + 1 < end && QChar::isLowSurrogate(p[1])) [[unlikely]] {
                count_ = count;
                inWord_ = state != 0;
                addScalar(QChar::surrogateToUcs4(u, p[1]));
                count = count_;
                state = inWord_ ? 1 : 0;
                p += 2;
                continue;
            }
            const quint8 step = kindSteps[size_t(kinds[u]) * 2 + state];
            count += step >> 1;
            state = step & 1;
            ++p;
        }
    }
#endif
    while (p < end) {
        const char16_t u = *p;
        if ((u & 0xFC00) == 0xD800 && p + 1 < end && QChar::isLowSurrogate(p[1])) [[unlikely]] {
            count_ = count;
            inWord_ = state != 0;
            addScalar(QChar::surrogateToUcs4(u, p[1]));
            count = count_;
            state = inWord_ ? 1 : 0;
            p += 2;
            continue;
        }
        const quint8 step = kindSteps[size_t(kinds[u]) * 2 + state];
        count += step >> 1;
        state = step & 1;
        ++p;
    }
    count_ = count;
    inWord_ = state != 0;
}

bool NovelWordCounter::isCjk(char32_t c)
{
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0x20000 && c <= 0x323AF) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F)
        || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF)
        || (c >= 0xFF66 && c <= 0xFF9D) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E)
        || (c >= 0xAC00 && c <= 0xD7A3) || c == 0x3005 || c == 0x3007;
}

void NovelWordCounter::addScalar(char32_t c)
{
    switch (c < 0x10000 ? CharacterKind(basicKinds()[c]) : kindOf(c)) {
    case endsWord:
        inWord_ = false;
        break;
    case inWordKind:
        count_ += inWord_ ? 0 : 1;
        inWord_ = true;
        break;
    case cjkWord:
        ++count_;
        inWord_ = false;
        break;
    case leavesWord:
        break;
    }
}
