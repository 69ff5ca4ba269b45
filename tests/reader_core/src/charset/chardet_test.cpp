/*
 * Checks how Chardet turns bytes of unknown charset into text. autoDecode() chooses a charset and
 * decodes with it, detectAll() lists the ranked candidates, and decode() takes a charset by name
 * and is strict: bad bytes or an unknown name give a FormatError, not replacement characters. Most
 * samples are encoded here from known text, so the result can be compared character by character.
 */
#include "reader_core/src/charset/chardet.h"

#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>

namespace {

QByteArray encoded(const QString& text, const char* charset)
{
    // GB18030 is not among the encodings built into QStringConverter; it needs a Qt with ICU
    // support.
    QStringEncoder encoder(charset);
    return encoder.encode(text);
}

const QString chinese = u"第一章 风起云涌\n这是一个很长的故事，讲述了一个少年在江湖中成长的经历。他走过许多地方，见过许多人。"_qs;

} // namespace

TEST(Chardet, DecodesTextsOfCommonCharsets)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"ascii", "Plain old text.\n", u"Plain old text.\n"_qs},
        {"utf-8", chinese.repeated(4).toUtf8(), chinese.repeated(4)},
        {"gb18030", encoded(chinese.repeated(4), "GB18030"), chinese.repeated(4)},
        {"utf-16le with mark", QByteArray("\xFF\xFE", 2) + encoded(u"Hello, world"_qs, "UTF-16LE"), u"\ufeffHello, world"_qs},
    };
    for (const Case& c : cases) {
        DecodingResult result = Chardet::autoDecode(c.bytes);
        // The byte order mark is taken out on both sides, so it does not matter here whether the
        // decoder keeps it as U+FEFF. remove() works in place, hence the copy of the const case's
        // text.
        EXPECT_EQ(result.text.remove(QChar(0xFEFF)), QString(c.text).remove(QChar(0xFEFF))) << c.name << " " << result.charset.toStdString();
    }
    EXPECT_EQ(Chardet::autoDecode(QByteArray("abc")).index, 0);
}

// Statistics take valid UTF-8 with few accents, or UTF-16 without a mark, for a legacy
// code page; the byte patterns that cannot lie decide first.
TEST(Chardet, ValidUtf8AndMarklessUtf16AreNeverReadAsALegacyCodePage)
{
    QFile copyright(fixturePath(u"charset/dpkg-copyright.txt"_qs));
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    const QByteArray debian = copyright.readAll();
    const QString latin = u"François Gérard wrote the first part; the rest is plain text. "_qs.repeated(3);
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
        // Null leaves the charset unchecked. Several Western code pages read the bytes 0xE7 and
        // 0xE9 as ç and é, so for the last sample only the text can be held to one answer.
        const char* charset;
    } cases[] = {
        {"a Debian copyright file", debian, QString::fromUtf8(debian), "UTF-8"},
        {"a short UTF-8 line with accents", latin.toUtf8(), latin, "UTF-8"},
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + latin.toUtf8(), latin, "UTF-8"},
        {"UTF-16LE without a mark", encoded(latin, "UTF-16LE"), latin, "UTF-16LE"},
        {"UTF-16BE without a mark", encoded(latin, "UTF-16BE"), latin, "UTF-16BE"},
        // Not UTF-8: the detector's turn, and its answer reads the accents right.
        {"Windows-1252", latin.toLatin1(), latin, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodingResult result = Chardet::autoDecode(c.bytes);
        // Compared as it is, unlike in the test above: the sample with a mark must come back
        // without U+FEFF.
        EXPECT_EQ(result.text, c.text) << result.charset.toStdString();
        if (c.charset) {
            EXPECT_EQ(result.charset, QString::fromLatin1(c.charset));
        }
    }
}

TEST(Chardet, CandidateListIsCappedAndStartsWithTheBestGuess)
{
    const QList<DetectionResult> all = Chardet::detectAll(encoded(chinese.repeated(4), "GB18030"));
    // An empty list would meet the limit and skip the loop, so it is ruled out first.
    ASSERT_FALSE(all.isEmpty());
    EXPECT_LE(all.size(), Chardet::kMaxCandidates);
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, i);
        EXPECT_FALSE(all[i].charset.isEmpty());
    }
}

TEST(Chardet, ConverterNamesAndStrictDecoding)
{
    const std::pair<const char*, const char*> names[] = {
        {"ASCII", "US-ASCII"}, {"shift-jis", "Shift_JIS"}, {"Utf-16Le", "UTF-16LE"}, {"GB18030", "GB18030"},
        {"UTF-32", "UTF-32"},
    };
    for (const auto& [from, to] : names) {
        EXPECT_EQ(Chardet::charsetConverterName(QString::fromLatin1(from)), QString::fromLatin1(to)) << from;
    }
    // 0xC3 opens a two-byte UTF-8 sequence and the input ends before the second byte, so the error
    // shows only once the decoder knows that no more bytes follow.
    EXPECT_THROW(Chardet::decode(QByteArray("caf\xC3"), u"UTF-8"_qs), FormatError);
    // 0xE9 lies above 0x7F, the last ASCII code; as ISO-8859-1, further down, the same byte is a
    // valid é.
    EXPECT_THROW(Chardet::decode(QByteArray("caf\xE9"), u"US-ASCII"_qs), FormatError);
    EXPECT_THROW(Chardet::decode(QByteArray("x"), u"NO-SUCH-CHARSET"_qs), FormatError);
    EXPECT_EQ(Chardet::decode(QByteArray("caf\xE9"), u"ISO-8859-1"_qs), u"café"_qs);
    // Longer than one conversion buffer.
    const QByteArray big = chinese.repeated(2000).toUtf8();
    // Most characters of this text take three bytes in UTF-8, so a conversion done in pieces can
    // meet a character split between two of them.
    EXPECT_EQ(Chardet::decode(big, u"UTF-8"_qs), chinese.repeated(2000));
}

TEST(Chardet, EmptyInputHasNoCharset)
{
    // Both outcomes pass. Only the message is fixed if a FormatError comes; an exception of
    // another type fails the test.
    try {
        Chardet::autoDecode(QByteArray());
        // uchardet may call empty input ASCII; then it decodes to nothing.
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"Unable to detect charset."_qs);
    }
}

// Hostile input: random bytes either decode under some candidate or fail with a
// format error; they never crash.
TEST(Chardet, NoiseDecodesOrFailsCleanly)
{
    QByteArray noise(20000, '\0');
    // A linear congruential generator with a fixed seed, so every run sees the same bytes. The
    // unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such
    // a generator repeat after short periods.
    quint32 state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    try {
        const DecodingResult result = Chardet::autoDecode(noise);
        EXPECT_FALSE(result.charset.isEmpty());
    } catch (const FormatError&) {
    }
}
