/*
 * Classifies ids, class lists, element names and text by scanning code units, with no state kept
 * between calls, so the functions can be called in any order. Word tests go through one path: a
 * name list is cut at separators, and each piece is compared, caseless, with fixed lower-case
 * words. The other name tests compare exact case. Apart from the splitter, which returns copied
 * strings, the functions answer only yes or no.
 */
#include "reader_core/src/layout/reader_typography/typography_names.h"

#include <algorithm>
#include <array>

namespace {

bool isAsciiSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isWordSeparator(char16_t c) { return isAsciiSpace(c) || c == u'_' || c == u'-'; }

// Caseless as Unicode folds it for the letters of the names below: ASCII, and the long s.
char16_t folded(char16_t c)
{
    if (c >= u'A' && c <= u'Z') {
        return char16_t(c - u'A' + u'a');
    }
    return c == 0x017F ? u's' : c;
}

// Only the text is folded, so the prefix must be given in lower case or it can never match.
bool startsCaseless(QStringView text, QLatin1StringView prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (folded(text[i].unicode()) != char16_t(prefix[i].unicode())) {
            return false;
        }
    }
    return true;
}

// True for empty text: this lets a bare "title" pass as a numbered name with no number, while
// callers that need a digit must test for emptiness themselves.
bool allDigits(QStringView text)
{
    for (QChar c : text) {
        if (!isAsciiDigit(c.unicode())) {
            return false;
        }
    }
    return true;
}

bool isSpecialWord(QStringView word)
{
    static constexpr std::array<QLatin1StringView, 9> exact{
        QLatin1StringView("subtitle"), QLatin1StringView("caption"), QLatin1StringView("toc"),
        QLatin1StringView("contents"), QLatin1StringView("mulu"), QLatin1StringView("author"),
        QLatin1StringView("signature"), QLatin1StringView("poem"), QLatin1StringView("verse")};
    for (QLatin1StringView name : exact) {
        if (word.size() == name.size() && startsCaseless(word, name)) {
            return true;
        }
    }
    // Numbered: "title2", "heading10".
    for (QLatin1StringView name : {QLatin1StringView("title"), QLatin1StringView("heading")}) {
        // The prefix test comes first, so the slice stays within the word. "title2" leaves "2" and
        // matches; "titlepage" leaves "page" and does not.
        if (startsCaseless(word, name) && allDigits(word.sliced(name.size()))) {
            return true;
        }
    }
    // The length test must come first, since it makes reading the third unit valid.
    return word.size() == 3 && startsCaseless(word, QLatin1StringView("ph")) && word[2] >= u'1' && word[2] <= u'6';
}

// A name matched to its end also matches with one line break after it.
QStringView withoutFinalLineBreak(QStringView text)
{
    return text.endsWith(u'\n') ? text.chopped(1) : text;
}

} // namespace

bool hasSpecialName(QStringView names)
{
    qsizetype start = 0;
    // Runs one step past the last unit so that the final word is closed too; the end test comes
    // before the unit is read. "chapter_title-2" gives "chapter", then "title", which matches.
    for (qsizetype i = 0; i <= names.size(); ++i) {
        if (i == names.size() || isWordSeparator(names[i].unicode())) {
            if (i > start && isSpecialWord(names.sliced(start, i - start))) {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

bool isCalibreTocId(QStringView id)
{
    const QLatin1StringView prefix("calibre_toc_");
    if (!id.startsWith(prefix)) {
        return false;
    }
    const QStringView digits = withoutFinalLineBreak(id.sliced(prefix.size()));
    return !digits.isEmpty() && allDigits(digits);
}

bool hasCodeLanguageClass(QStringView classes)
{
    for (qsizetype i = 0; i < classes.size(); ++i) {
        // A match may begin only at the start or after white space. Hyphens do not open a word
        // here, so "my-lang-c" is not a match.
        if (i > 0 && !isAsciiSpace(classes[i - 1].unicode())) {
            continue;
        }
        const QStringView rest = classes.sliced(i);
        if (rest.startsWith(QLatin1StringView("lang-")) || rest.startsWith(QLatin1StringView("language-"))) {
            return true;
        }
    }
    return false;
}

bool isHeadingName(QStringView name)
{
    name = withoutFinalLineBreak(name);
    return name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6';
}

QStringList splitAtBlankLines(const QString& text)
{
    QStringList parts;
    qsizetype start = 0;
    qsizetype i = text.indexOf(u'\n');
    while (i >= 0) {
        qsizetype j = i + 1;
        while (j < text.size() && (text[j] == u' ' || text[j] == u'\t' || text[j] == QChar(0x3000))) {
            ++j;
        }
        if (j < text.size() && text[j] == u'\n') {
            // Both line breaks are dropped, with the blanks between them. A third break stays:
            // "a\n\n\nb" gives "a" and "\nb".
            parts.append(text.sliced(start, i - start));
            start = j + 1;
            i = text.indexOf(u'\n', start);
        } else {
            // No line break lies between i and j, so the next blank line starts at or after j.
            i = text.indexOf(u'\n', j);
        }
    }
    // The remainder is added even when empty, so the list has at least one part.
    parts.append(text.sliced(start));
    return parts;
}

bool isIndentUnit(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == 0x3000 || unit == 0x00A0;
}

bool holdsCjk(QStringView text)
{
    // Every range lies below the surrogates, so code units can be tested one by one.
    return std::any_of(text.begin(), text.end(), [](QChar ch) {
        const char16_t c = ch.unicode();
        // The first range also takes in kana and the ideographic space and punctuation from 0x3000
        // on; full-width forms at 0xFF00 and above do not count.
        return (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
    });
}
