#include "reader_core/src/txt/txt_line_splitter.h"

#include "platform/gbk_codec.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include <functional>

namespace {

std::vector<TxtLine> split(const std::vector<QByteArray>& chunks, int maxCodeUnits = TxtLineSplitter::kDefaultMaxCodeUnits,
                           qint64 start = 0, TxtLineSplitter::UnitBytes unitBytes = TxtLineSplitter::UnitBytes::recorded,
                           TxtEncoding encoding = TxtEncoding::utf8)
{
    TxtDecoder decoder(encoding, start);
    TxtLineSplitter splitter(start, maxCodeUnits, unitBytes);
    std::vector<TxtLine> lines;
    for (size_t i = 0; i < chunks.size(); ++i) {
        decodeLines(decoder, splitter, chunks[i], i + 1 == chunks.size(), [&](TxtLine&& line) {
            lines.push_back(std::move(line));
            return true;
        });
    }
    return lines;
}

// "text [start,contentEnd,end) <cut flags>"
QStringList dump(const std::vector<TxtLine>& lines)
{
    QStringList out;
    for (const auto& l : lines) {
        out << QStringLiteral("%1 [%2,%3,%4)%5%6")
                   .arg(l.text)
                   .arg(l.startByte)
                   .arg(l.contentEnd)
                   .arg(l.endByte)
                   .arg(l.continuesPrevious ? " <" : "")
                   .arg(l.continuesNext ? " >" : "");
    }
    return out;
}

} // namespace

TEST(TxtLineSplitter, EndsLinesAtCrLfAndCrLfAcrossChunks)
{
    EXPECT_EQ(dump(split({"a\r\nb\rc\n"})), (QStringList{"a [0,1,3)", "b [3,4,5)", "c [5,6,7)"}));
    EXPECT_EQ(dump(split({"a\r", "\nb"})), (QStringList{"a [0,1,3)", "b [3,4,4)"}));
    EXPECT_EQ(dump(split({"a\r"})), (QStringList{"a [0,1,2)"}));
    EXPECT_EQ(dump(split({"\n\nx\n"})), (QStringList{" [0,0,1)", " [1,1,2)", "x [2,3,4)"}));
    EXPECT_TRUE(split({""}).empty());
    // Only CR and LF end lines.
    EXPECT_EQ(split({QString::fromUtf8("a\u2028b\x0b").toUtf8()}).size(), 1u);
}

TEST(TxtLineSplitter, CutsLongLinesWithoutSplittingCharactersAndRestartsAtAPiece)
{
    EXPECT_EQ(dump(split({"abcdef\n"}, 4)), (QStringList{"abcd [0,4,4) >", "ef [4,6,7) <"}));
    // A pair never straddles a cut: "abc" + U+1F600 needs 5 units.
    const QByteArray emoji = QString::fromUtf8("abc😀d").toUtf8();
    EXPECT_EQ(dump(split({emoji}, 4)), (QStringList{"abc [0,3,3) >", QString::fromUtf8("😀d [3,8,8) <")}));

    const QByteArray longLine = QByteArray("0123456789abcdefghij\n");
    const auto whole = split({longLine}, 6);
    const auto fromPiece = split({longLine.mid(whole[1].startByte)}, 6, whole[1].startByte);
    ASSERT_EQ(whole.size(), fromPiece.size() + 1);
    for (size_t i = 0; i < fromPiece.size(); ++i) {
        EXPECT_EQ(dump({whole[i + 1]}).value(0).remove(" <"), dump({fromPiece[i]}).value(0).remove(" <"));
    }
    EXPECT_THROW(TxtLineSplitter(0, 1), ArgumentError);
}

TEST(TxtLineSplitter, RecordsTheByteOfEveryCodeUnit)
{
    const QByteArray data = QByteArray("0123456789") + QString::fromUtf8("😀x").toUtf8();
    const auto lines = split({data}, TxtLineSplitter::kDefaultMaxCodeUnits, 0);
    ASSERT_EQ(lines.size(), 1u);
    const auto& units = lines[0].unitBytes;
    ASSERT_EQ(units.size(), 14u);
    EXPECT_EQ(units[10], 10u);
    EXPECT_EQ(units[11], 10u);
    EXPECT_EQ(units[12], 14u);
    EXPECT_EQ(units[13], 15u);
}

TEST(TxtLineSplitter, SkipsUnitBytesWhenAskedButKeepsTextsAndOffsets)
{
    const QByteArray data = QString::fromUtf8("第1章 远方\r\nab😀\n").toUtf8();
    TxtDecoder decoder(TxtEncoding::utf8, 0);
    TxtLineSplitter splitter(0, TxtLineSplitter::kDefaultMaxCodeUnits, TxtLineSplitter::UnitBytes::skipped);
    std::vector<TxtLine> lines;
    decodeLines(decoder, splitter, data, true, [&](TxtLine&& line) {
        lines.push_back(std::move(line));
        return true;
    });
    EXPECT_EQ(dump(lines), dump(split({data})));
    for (const auto& line : lines) {
        EXPECT_TRUE(line.unitBytes.empty());
    }
}

// Without unitBytes the splitter takes whole runs of characters from the decoder; the
// lines must match the character-by-character ones wherever the chunks, cuts and
// terminators fall.
TEST(TxtLineSplitter, RunsOfCharactersGiveTheSameLinesAsSingleCharacters)
{
    const QString text = QString::fromUtf8("第1章 远方\r\n他走了很远的路，The road went on.\r\rx😀y\n\n")
        + QString(300, QLatin1Char('a')) + QString::fromUtf8("é山\r한\u0800\u00B7\u0080x");
    struct Case {
        TxtEncoding encoding;
        QByteArray bytes;
    };
    QByteArray le;
    QByteArray be;
    for (QChar c : text) {
        le.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        be.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xFF));
    }
    // What GBK lacks goes; a four-byte code (U+0080) and a pair (山) follow instead.
    const QString gbkText = QString(text).remove(QString::fromUtf8("😀")).remove(QString::fromUtf8("한\u0800")).remove(QChar(0x80));
    const Case cases[] = {{TxtEncoding::utf8, text.toUtf8()},
                          {TxtEncoding::gb18030, GbkCodec::encodeStrict(gbkText) + QByteArray("\x81\x30\x81\x30\xC9\xBD")},
                          {TxtEncoding::utf16le, le},
                          {TxtEncoding::utf16be, be}};
    for (const Case& c : cases) {
        for (const int maxCodeUnits : {2, 5, 64, 100, TxtLineSplitter::kDefaultMaxCodeUnits}) {
            for (const qsizetype chunk : {1, 3, 7, 1000}) {
                std::vector<QByteArray> chunks;
                for (qsizetype at = 0; at < c.bytes.size(); at += chunk) {
                    chunks.push_back(c.bytes.mid(at, chunk));
                }
                const auto skipped = split(chunks, maxCodeUnits, 0, TxtLineSplitter::UnitBytes::skipped, c.encoding);
                const auto recorded = split(chunks, maxCodeUnits, 0, TxtLineSplitter::UnitBytes::recorded, c.encoding);
                EXPECT_EQ(dump(skipped), dump(recorded)) << maxCodeUnits << " " << chunk;
            }
        }
    }
}

namespace {

// The lines of `bytes` cut into chunks, or the error that stopped them, as one text.
QString linesOrError(const QByteArray& bytes, qsizetype chunk, int maxCodeUnits, TxtLineSplitter::UnitBytes unitBytes,
                     TxtEncoding encoding)
{
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        chunks.push_back(bytes.mid(at, chunk));
    }
    try {
        return dump(split(chunks, maxCodeUnits, 0, unitBytes, encoding)).join(u'|');
    } catch (const FormatError& error) {
        return QStringLiteral("error %1 at %2").arg(error.message()).arg(error.offset().value_or(-1));
    }
}

} // namespace

// Long generated texts where the runs take several characters at a time: in UTF-8 every
// lead byte next to Han ones (E0 and ED, which the runs leave to the single path, EE and
// EF), in UTF-16 surrogates; line ends and broken input, cut at every kind of place.
TEST(TxtLineSplitter, GeneratedTextsGiveTheSameLinesAndErrorsInRunsAndSingly)
{
    const QString pieces[] = {
        QString::fromUtf8("的"), QString::fromUtf8("一"), QString::fromUtf8("，"), QString::fromUtf8("。"),
        QString::fromUtf8("“"), QString::fromUtf8("é"), QString::fromUtf8("\u0800"), QString::fromUtf8("\u0FFF"), QString::fromUtf8("\u1000"),
        QString::fromUtf8("\uD7A3"), QString::fromUtf8("\uD000"), QString::fromUtf8("\uE000"), QString::fromUtf8("\uFFFD"),
        QString::fromUtf8("\uC000"), QString::fromUtf8("😀")};
    // ASCII words and line ends between them, as the runs of ASCII take them.
    const QString ascii[] = {QStringLiteral("a"), QStringLiteral("The road"), QStringLiteral(" went on and on. "),
                             QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n")};
    const auto utf16le = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    struct Encoded {
        TxtEncoding encoding;
        std::function<QByteArray(const QString&)> encode;
        // How many of `pieces` the encoding has (GBK lacks the rest).
        size_t pieceCount;
        // Broken input, failing wherever it goes: in UTF-8 a lone continuation byte, a cut
        // sequence, a surrogate's form, an overlong form; in UTF-16 lone surrogates; in
        // GB18030 a byte that never leads.
        std::vector<QByteArray> broken;
        qsizetype unit;
    };
    const Encoded encodings[] = {
        {TxtEncoding::utf8, [](const QString& text) { return text.toUtf8(); }, std::size(pieces),
         {"\x80", "\xE4\xB8", "\xED\xA0\x80", "\xE0\x80\x80", "\xE4\x41\x80"}, 1},
        {TxtEncoding::utf16le, utf16le, std::size(pieces), {QByteArray("\x00\xDC", 2), QByteArray("\x00\xD8\x41\x00", 4)}, 2},
        {TxtEncoding::gb18030, [](const QString& text) { return GbkCodec::encodeStrict(text); }, 6, {"\xFF"}, 1},
    };
    quint32 seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const Encoded& encoded : encodings) {
        const int which = int(encoded.encoding);
        for (int round = 0; round < 24; ++round) {
            QString text;
            // Mostly Han, as a Chinese book is, so the runs go far between the others.
            const int length = 200 + int(next() % 600);
            for (int i = 0; i < length; ++i) {
                const quint32 pick = next() % 100;
                if (pick < 60) {
                    // Any ideograph GBK has, so every bit of their codes changes somewhere.
                    text += QChar(char16_t(0x4E00 + next() % 0x51A6));
                } else {
                    text += pick < 70 ? pieces[pick % 4] : ascii[pick % std::size(ascii)];
                }
                if (pick % 10 == 0) {
                    text += pieces[next() % encoded.pieceCount];
                }
            }
            QByteArray bytes = encoded.encode(text);
            if (round % 3 == 2) {
                // Between whole units in UTF-16.
                const qsizetype at = qsizetype(next() % quint32(bytes.size())) / encoded.unit * encoded.unit;
                bytes.insert(at, encoded.broken[next() % encoded.broken.size()]);
            }
            for (const int maxCodeUnits : {5, 64, TxtLineSplitter::kDefaultMaxCodeUnits}) {
                for (const qsizetype chunk : {qsizetype(7), qsizetype(100), bytes.size()}) {
                    const QString singly =
                        linesOrError(bytes, chunk, maxCodeUnits, TxtLineSplitter::UnitBytes::recorded, encoded.encoding);
                    EXPECT_EQ(linesOrError(bytes, chunk, maxCodeUnits, TxtLineSplitter::UnitBytes::skipped, encoded.encoding),
                              singly)
                        << which << " " << round << " " << maxCodeUnits << " " << chunk;
                    EXPECT_EQ(singly.startsWith(QStringLiteral("error")), round % 3 == 2) << which << " " << round;
                }
            }
        }
    }
}
