#include "reader_core/src/word_count/novel_word_counter.h"

#include <unicode/uchar.h>

#include <QChar>

#include <array>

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

// Letters and digits among the first 128 characters.
constexpr auto asciiWordTable = [] {
    std::array<bool, 128> table{};
    for (char32_t c = 0; c < 128; ++c) {
        table[c] = isAsciiAlphanumeric(c);
    }
    return table;
}();

} // namespace

void NovelWordCounter::addText(QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        // Runs of ASCII stay in locals: most of a Latin text never leaves this loop.
        qint64 count = count_;
        bool inWord = inWord_;
        while (p < end && *p < 0x80) {
            const bool word = asciiWordTable[*p++];
            count += (word && !inWord) ? 1 : 0;
            inWord = word;
        }
        count_ = count;
        inWord_ = inWord;
        if (p == end) {
            break;
        }
        char32_t c = *p++;
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            c = QChar::surrogateToUcs4(char16_t(c), *p++);
        }
        addScalar(c);
    }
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
    // ASCII first: no CJK character or separator lies below U+0080.
    if (c <= 0x7F) {
        if (isAsciiAlphanumeric(c)) {
            if (!inWord_) {
                ++count_;
            }
            inWord_ = true;
        } else {
            inWord_ = false;
        }
        return;
    }
    if (isCjk(c)) {
        ++count_;
        inWord_ = false;
        return;
    }
    if (isSeparator(c)) {
        inWord_ = false;
        return;
    }
    const int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (mask & (U_GC_L_MASK | U_GC_N_MASK)) {
        if (!inWord_) {
            ++count_;
        }
        inWord_ = true;
    } else if (!(mask & U_GC_M_MASK)) {
        inWord_ = false;
    }
}
