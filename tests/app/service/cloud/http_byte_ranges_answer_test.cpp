/*
 * Feeds HttpByteRangesAnswer, a parser of multipart range answers, with fixed bodies and checks
 * what it hands out or refuses. readInPieces builds a parser, feeds it until a piece is refused,
 * and takes the ranges only after finish() agrees; otherwise it returns the damage text. The two
 * good bodies are the stock from which the damaged ones are cut by replacing a few bytes, so an
 * edit to them can silently turn a replacement into a no-op. The later tests count the bytes
 * accepted before a refusal and check the header helpers.
 */
#include "app/service/cloud/http_byte_ranges_answer.h"

#include <gtest/gtest.h>

namespace {

using Range = HttpByteRangesAnswer::Range;

// Both ends are inclusive: 0-9 is ten bytes, 100-104 five and 200000-200002 three, which are the
// lengths of the parts below.
const std::vector<Range> asked{{0, 9}, {100, 104}, {200000, 200002}};

// The answers two servers gave to "Range: bytes=0-9,100-104,200000-200002" (curl -D),
// their bytes replaced by letters. rclone (Go's http.ServeContent): a Content-Type in each
// part, no line before the first delimiter.
const QByteArray rcloneAnswer = "--3d6b6a416f9b5\r\n"
                                "Content-Range: bytes 0-9/300000\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "\r\n"
                                "aaaaaaaaaa\r\n"
                                "--3d6b6a416f9b5\r\n"
                                "Content-Range: bytes 100-104/300000\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "\r\n"
                                "bb\r\nb\r\n"
                                "--3d6b6a416f9b5\r\n"
                                "Content-Range: bytes 200000-200002/300000\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "\r\n"
                                "ccc\r\n"
                                "--3d6b6a416f9b5--\r\n";
// Apache: a line break first, "Content-range", no Content-Type, parts in another order
// here to show the order is the asked one.
const QByteArray apacheAnswer = "\r\n"
                                "--3d6b6a416f9b5\r\n"
                                "Content-range: bytes 200000-200002/300000\r\n"
                                "\r\n"
                                "ccc\r\n"
                                "--3d6b6a416f9b5\r\n"
                                "Content-range: bytes 0-9/300000\r\n"
                                "\r\n"
                                "aaaaaaaaaa\r\n"
                                "--3d6b6a416f9b5\r\n"
                                "Content-range: bytes 100-104/300000\r\n"
                                "\r\n"
                                "bb\r\nb\r\n"
                                "--3d6b6a416f9b5--\r\n";

// In the order of `asked`, whatever order the parts came in. The second range holds a line break
// of its own, so a parser that ended a part at the first CRLF would lose its last byte.
const std::vector<QByteArray> theRanges{"aaaaaaaaaa", "bb\r\nb", "ccc"};

// The answer fed in pieces of `piece` bytes: its ranges, or its damage.
std::pair<std::vector<QByteArray>, QString> readInPieces(const QByteArray& body, qint64 piece,
                                                         const std::vector<Range>& ranges = asked)
{
    // The boundary goes in bare, without the two dashes that precede it in the body.
    HttpByteRangesAnswer answer(QByteArrayLiteral("3d6b6a416f9b5"), ranges);
    bool fine = true;
    for (qint64 at = 0; at < body.size() && fine; at += piece) {
        // The last piece may be shorter: a body of 10 bytes in pieces of 7 is fed as 7 and 3.
        fine = answer.feed(body.constData() + at, std::min<qint64>(piece, body.size() - at));
    }
    // finish() is asked only when every piece was accepted. An empty body never enters the loop,
    // so finish() alone has to refuse it.
    if (fine && answer.finish()) {
        return {answer.takeRanges(), QString()};
    }
    return {{}, answer.damage()};
}

} // namespace

TEST(HttpByteRangesAnswer, ReadsWhatRcloneAndApacheAnswerInAnyPiecesTheNetworkMakes)
{
    for (const QByteArray& body : {rcloneAnswer, apacheAnswer}) {
        // One byte a piece splits each CRLF and delimiter, 7 makes the cuts drift across them, and
        // the full size gives the whole body in one call.
        for (const qint64 piece : {qint64(1), qint64(7), body.size()}) {
            SCOPED_TRACE(std::to_string(piece) + " bytes a piece");
            const auto [ranges, damage] = readInPieces(body, piece);
            EXPECT_EQ(damage, QString());
            EXPECT_EQ(ranges, theRanges);
        }
    }
}

TEST(HttpByteRangesAnswer, RefusesAnAnswerOfOtherBytesThanAsked)
{
    // Label and bytes are both changed, so the third part is sound in itself (ten bytes for 0-9).
    // Only the repeated range, and the missing one, can give it away.
    QByteArray twice = rcloneAnswer;
    twice.replace("bytes 200000-200002/300000", "bytes 0-9/300000");
    twice.replace("ccc\r\n", "aaaaaaaaaa\r\n");
    QByteArray longer = rcloneAnswer;
    longer.replace("ccc\r\n", "cccc\r\n");
    QByteArray shorter = rcloneAnswer;
    shorter.replace("ccc\r\n", "cc\r\n");
    QByteArray unlabelled = apacheAnswer;
    // That was the part's only header, so its delimiter is now followed directly by the blank line
    // that ends the head.
    unlabelled.replace("Content-range: bytes 0-9/300000\r\n", "");
    QByteArray beyondItsFile = rcloneAnswer;
    // The label still matches the asked range and the ten bytes; only the total of 5 contradicts
    // it.
    beyondItsFile.replace("bytes 0-9/300000", "bytes 0-9/5");
    QByteArray otherBoundary = rcloneAnswer;
    // The search text runs on into the next header so that just the second delimiter changes, and
    // only in its last digit.
    otherBoundary.replace("--3d6b6a416f9b5\r\nContent-Range: bytes 100", "--3d6b6a416f9b6\r\nContent-Range: bytes 100");
    // In the first case the bytes go before the head, which is why the text removed ends in three
    // line breaks: header, blank line, emptied part. In the cut case, 22 bytes are the 19 of the
    // closing line, the CRLF before it and the last "c", so the body ends inside the third part.
    const struct Case {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"a range left out", QByteArray(rcloneAnswer).replace("ccc", "").replace(
                                 "--3d6b6a416f9b5\r\nContent-Range: bytes 200000-200002/300000\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n\r\n",
                                 "")},
        {"a range answered twice", twice},
        {"a part longer than its range", longer},
        {"a part shorter than its range", shorter},
        {"a part without its Content-Range", unlabelled},
        {"a range past the file's end", beyondItsFile},
        {"a delimiter of another boundary", otherBoundary},
        {"cut before the closing delimiter", rcloneAnswer.left(rcloneAnswer.size() - 22)},
        {"the whole file instead (a 200's body)", QByteArray(300, 'x')},
        {"nothing", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of 5 spread each 15-byte delimiter over several calls, so damage must be found
        // across calls too.
        const auto [ranges, damage] = readInPieces(c.body, 5);
        EXPECT_TRUE(ranges.empty());
        EXPECT_FALSE(damage.isEmpty());
    }
}

TEST(HttpByteRangesAnswer, HostileAnswersAreRefusedWithinTheirBoundsAsTheBytesArrive)
{
    // Bytes taken before the refusal, fed one at a time: never a line past its bound, a head
    // past its bound or more than the ranges and their heads can hold.
    const auto takenBeforeRefusal = [](const QByteArray& body, const std::vector<Range>& ranges) {
        HttpByteRangesAnswer answer(QByteArrayLiteral("3d6b6a416f9b5"), ranges);
        qint64 taken = 0;
        // The refused byte is not counted: a refusal at the tenth byte gives 9.
        while (taken < body.size() && answer.feed(body.constData() + taken, 1)) {
            ++taken;
        }
        return taken;
    };
    const QByteArray endlessLine(1 << 20, 'x');
    // No line break ever comes, so the parser can't wait for the end of the line before it
    // refuses.
    EXPECT_LE(takenBeforeRefusal(endlessLine, asked), HttpByteRangesAnswer::maxLineBytes);

    QByteArray endlessHead = "--3d6b6a416f9b5\r\n";
    while (endlessHead.size() < (1 << 20)) {
        endlessHead += "X-Padding: 0123456789\r\n";
    }
    // Each line is only 23 bytes, so it is their sum that must be bounded. The 64 leaves room for
    // the 17 bytes of the delimiter line before the head.
    EXPECT_LE(takenBeforeRefusal(endlessHead, asked), HttpByteRangesAnswer::maxPartHeadBytes + 64);

    // A closed answer followed by an endless epilogue stops at the body's limit.
    const QByteArray endlessEpilogue = rcloneAnswer + QByteArray(1 << 20, '\n');
    // Equality checks both sides: the epilogue is tolerated up to the limit, and the next byte is
    // refused.
    EXPECT_EQ(takenBeforeRefusal(endlessEpilogue, asked), HttpByteRangesAnswer::bodyLimit(asked));

    // A part claiming more bytes than asked is refused at its head, its bytes never taken.
    QByteArray huge = "--3d6b6a416f9b5\r\nContent-Range: bytes 0-999999999999/1000000000000\r\n\r\n";
    const qint64 head = huge.size();
    huge += QByteArray(1 << 16, 'a');
    // The refusal falls on the line feed that ends the head, the first moment the head is
    // complete, so not one "a" is accepted.
    EXPECT_EQ(takenBeforeRefusal(huge, asked), head - 1);

    // Numbers past what a file offset can be.
    EXPECT_FALSE(readInPieces("--3d6b6a416f9b5\r\nContent-Range: bytes 0-99999999999999999999/1\r\n\r\n", 3).second.isEmpty());
}

TEST(HttpByteRangesAnswer, TakesTheBoundaryOnlyOfAByteRangesAnswer)
{
    // The media type matches in any letter case and a quoted boundary loses its quotes. An empty
    // boundary, one with a line break and one of 71 characters, one above MIME's limit of 70, give
    // nothing.
    const struct Case {
        QByteArray contentType;
        std::optional<QByteArray> boundary;
    } cases[] = {
        {"multipart/byteranges; boundary=3d6b6a416f9b5", QByteArray("3d6b6a416f9b5")},
        {"Multipart/ByteRanges;boundary=\"a b'c\"", QByteArray("a b'c")},
        {"multipart/byteranges; charset=x; boundary=abc", QByteArray("abc")},
        {"application/pdf", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"multipart/byteranges", std::nullopt},
        {"multipart/byteranges; boundary=", std::nullopt},
        {"multipart/byteranges; boundary=" + QByteArray(71, 'a'), std::nullopt},
        {"multipart/byteranges; boundary=a\r\nb", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType.toStdString());
        EXPECT_EQ(HttpByteRangesAnswer::boundaryOf(c.contentType), c.boundary);
    }
    EXPECT_EQ(HttpByteRangesAnswer::rangeHeader(asked), QByteArray("bytes=0-9,100-104,200000-200002"));
}
