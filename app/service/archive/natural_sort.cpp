/*
 * Orders names the way people read them, either directly or by the pinyin of their Han characters.
 * Both routes end in one loop that splits two lower-cased texts into runs of digits and non-digits
 * and compares them pair by pair. For the pinyin order a name is first turned into a key: digits
 * are copied, and Han characters are looked up in a process-wide cache behind a lock. Equal keys
 * fall back to the names themselves. The comparator form keeps finished keys in a table, so a sort
 * need not rebuild them for every pair.
 */
#include "app/service/archive/natural_sort.h"

#include <QHash>

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <memory>
#include <mutex>

namespace {

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit would also accept digits of other scripts, such as full-width ones, whose
    // zeros trimLeadingZeros does not strip.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The next run of digits or of non-digits starting at `pos`; empty at the end.
QStringView nextRun(QStringView text, qsizetype& pos)
{
    const qsizetype start = pos;
    if (pos >= text.size()) {
        return {};
    }
    const bool digits = isAsciiDigit(text[pos]);
    // A run ends where the kind of character changes, so "page10b" yields "page", "10" and "b";
    // pos is left at the start of the next run.
    while (pos < text.size() && isAsciiDigit(text[pos]) == digits) {
        ++pos;
    }
    return text.mid(start, pos - start);
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareCodeUnits(QStringView a, QStringView b)
{
    // When one text is a prefix of the other, the shorter orders first: "ab" before "abc".
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i].unicode() < b[i].unicode() ? -1 : 1;
        }
    }
    return sign(static_cast<int>(a.size() - b.size()));
}

bool isDigitRun(QStringView run)
{
    return !run.isEmpty() && isAsciiDigit(run[0]);
}

// Building the transliterators costs about a tenth of a second, so the process makes them
// once, on the first Han character any thread meets; they are not safe to use from two
// threads at once, so the lock guards them and the syllables.
struct PinyinConverter {
    std::mutex lock;
    std::unique_ptr<icu::Transliterator> toSimplified;
    std::unique_ptr<icu::Transliterator> toLatin;
    QHash<char32_t, QString> syllables;

    PinyinConverter()
    {
        UErrorCode status = U_ZERO_ERROR;
        toSimplified.reset(icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            toSimplified.reset();
        }
        // ICU calls do nothing when the status already holds a failure, so it is reset to give the
        // second transliterator its own chance. One that cannot be made stays null, and syllable()
        // skips its step.
        status = U_ZERO_ERROR;
        toLatin.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            toLatin.reset();
        }
    }

    static PinyinConverter& shared()
    {
        static PinyinConverter converter;
        return converter;
    }

    // Each character is transliterated once: a library of names repeats few thousand
    // distinct characters, and a transliteration costs microseconds.
    QString cachedSyllable(char32_t codePoint, const QString& character)
    {
        // The lock is held through the transliteration as well. The string is returned by value,
        // because another thread's insert may move the table's contents as soon as the lock is
        // released.
        const std::lock_guard<std::mutex> guard(lock);
        auto found = syllables.constFind(codePoint);
        if (found == syllables.constEnd()) {
            found = syllables.insert(codePoint, syllable(character));
        }
        return *found;
    }

    // The first reading of one Han character without tone marks, "ü" written "v".
    QString syllable(const QString& character) const
    {
        icu::UnicodeString text(reinterpret_cast<const UChar*>(character.utf16()),
                                static_cast<int32_t>(character.size()));
        // Simplifying comes first, so that 國 and 国 get the same reading.
        if (toSimplified) {
            toSimplified->transliterate(text);
        }
        if (toLatin) {
            toLatin->transliterate(text);
        }
        QString latin = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
        latin = latin.trimmed().normalized(QString::NormalizationForm_D);
        // Decomposition splits "lǜ" into l, u, U+0308 and a grave accent. The pair u, U+0308 must
        // become "v" before the loop below drops the remaining marks, giving "lv"; otherwise the
        // syllable would collapse into "lu".
        latin.replace(QStringLiteral("u\u0308"), QStringLiteral("v"));
        latin.replace(QStringLiteral("U\u0308"), QStringLiteral("V"));
        QString plain;
        plain.reserve(latin.size());
        for (QChar c : std::as_const(latin)) {
            if (c.category() != QChar::Mark_NonSpacing) {
                plain.append(c);
            }
        }
        return plain;
    }
};

bool isHan(char32_t codePoint)
{
    return QChar::script(codePoint) == QChar::Script_Han;
}

} // namespace

QStringView NaturalSort::trimLeadingZeros(QStringView digits)
{
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == u'0') {
        ++first;
    }
    // A run of zeros keeps one digit, so "000" and "0" are equal as numbers.
    if (first == digits.size()) {
        return QStringView(u"0");
    }
    return digits.mid(first);
}

int NaturalSort::compare(const QString& a, const QString& b)
{
    return compareLowered(a.toLower(), b.toLower(), a, b);
}

int NaturalSort::compareLowered(QStringView lowerA, QStringView lowerB, QStringView a, QStringView b)
{
    qsizetype posA = 0;
    qsizetype posB = 0;
    while (true) {
        const QStringView x = nextRun(lowerA, posA);
        const QStringView y = nextRun(lowerB, posB);
        if (x.isEmpty() || y.isEmpty()) {
            // Fewer runs order first; equal run counts fall through to the raw names.
            if (!x.isEmpty()) {
                return 1;
            }
            if (!y.isEmpty()) {
                return -1;
            }
            break;
        }
        int result = 0;
        if (isDigitRun(x) && isDigitRun(y)) {
            const QStringView tx = trimLeadingZeros(x);
            const QStringView ty = trimLeadingZeros(y);
            // Without leading zeros, the longer number is the larger one, and equal lengths
            // compare digit by digit: "2" orders before "10" because 1 < 2. Nothing is converted
            // to an integer, so a number of any length cannot overflow.
            result = tx.size() != ty.size() ? (tx.size() < ty.size() ? -1 : 1) : compareCodeUnits(tx, ty);
        } else {
            result = compareCodeUnits(x, y);
        }
        if (result != 0) {
            return result;
        }
    }
    // Names that tie so far differ at most in case or leading zeros, and the raw text decides:
    // "007" orders before "7" because '0' is below '7'.
    return compareCodeUnits(a, b);
}

QString NaturalSort::pinyinSortKey(const QString& name)
{
    QString key;
    key.reserve(name.size() * 3);
    qsizetype pos = 0;
    while (true) {
        const QStringView run = nextRun(name, pos);
        if (run.isEmpty()) {
            break;
        }
        if (isDigitRun(run)) {
            // Digits go in unchanged and without spaces, so that comparing two keys still finds
            // them as numbers.
            key.append(run);
            continue;
        }
        bool first = true;
        for (qsizetype i = 0; i < run.size();) {
            // A surrogate pair is taken as one character, so Han characters outside the basic
            // plane are recognised too; a lone surrogate passes through as a single unit.
            const qsizetype width = (run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate()) ? 2 : 1;
            const QString character = run.mid(i, width).toString();
            const char32_t codePoint = width == 2 ? QChar::surrogateToUcs4(run[i], run[i + 1]) : run[i].unicode();
            i += width;
            // The space keeps syllables apart: 西安 gives "xi an" and 先 gives "xian", and the space
            // orders below any letter. Characters that are not Han are spaced as well, so "ab"
            // becomes "a b".
            if (!first) {
                key.append(u' ');
            }
            first = false;
            key.append(isHan(codePoint) ? PinyinConverter::shared().cachedSyllable(codePoint, character) : character);
        }
    }
    return key.toLower();
}

int NaturalSort::comparePinyin(const QString& a, const QString& b)
{
    const int result = compare(pinyinSortKey(a), pinyinSortKey(b));
    // Different names can share a key, as 他 and 她 both give "ta"; comparing the names keeps the
    // order total.
    return result != 0 ? result : compare(a, b);
}

NaturalSort::PinyinKey NaturalSort::pinyinKey(const QString& name)
{
    PinyinKey key;
    key.key = pinyinSortKey(name);
    key.keyLower = key.key.toLower();
    key.name = name;
    key.nameLower = name.toLower();
    return key;
}

int NaturalSort::compareKeys(const PinyinKey& a, const PinyinKey& b)
{
    const int result = compareLowered(a.keyLower, b.keyLower, a.key, b.key);
    return result != 0 ? result : compareLowered(a.nameLower, b.nameLower, a.name, b.name);
}

NaturalSort::Comparator NaturalSort::pinyinComparator()
{
    // std::function is copied freely by sorting algorithms, so the table sits behind a shared
    // pointer and the copies fill the same one. It has no lock: a comparator and its copies must
    // not run on two threads at once.
    auto keys = std::make_shared<QHash<QString, PinyinKey>>();
    return [keys](const QString& a, const QString& b) {
        auto keyOf = [&keys](const QString& name) -> const PinyinKey& {
            auto found = keys->constFind(name);
            if (found == keys->constEnd()) {
                found = keys->insert(name, pinyinKey(name));
            }
            return *found;
        };
        const PinyinKey keyA = keyOf(a); // a copy: the second lookup may grow the table
        return compareKeys(keyA, keyOf(b));
    };
}
