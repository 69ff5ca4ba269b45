/*
 * Checks what becomes of a page handed over in byte pieces: a document, a null result that tells
 * the caller to parse the full bytes instead, or a FormatError for invalid UTF-8. The cases alter
 * one page and cut it at different sizes.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_document_parser.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

const QString kXhtml = QStringLiteral("application/xhtml+xml");

// The last piece may be shorter, and empty input gives an empty list. The size must be positive,
// since 0 would never advance the loop.
QByteArrayList cut(const QByteArray& bytes, qsizetype size)
{
    QByteArrayList pieces;
    for (qsizetype at = 0; at < bytes.size(); at += size) {
        pieces.append(bytes.mid(at, size));
    }
    return pieces;
}

} // namespace

TEST(EpubDocumentParser, pieces_parse_as_xml_fall_back_in_the_worker_or_ask_to_be_read_again)
{
    const QByteArray page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>caf\xC3\xA9 one</p><p>two</p></body></html>";
    const ReaderDocumentPtr whole = runTask(parseXmlPiecesOffThread(cut(page, 5), QStringLiteral("a.xhtml"), kXhtml));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->path(), QStringLiteral("a.xhtml"));
    EXPECT_EQ(whole->body()->textContent(), QStringLiteral("caf\u00e9 onetwo"));

    // Carriage returns are for the text parser, which the worker runs on the same pieces.
    const QByteArray withReturns = QByteArray(page).replace("<p>two", "\r\n<p>two");
    // Cut at 7, the two bytes of é, at offsets 55 and 56, fall into different pieces, so decoding
    // must carry over from one piece to the next.
    const ReaderDocumentPtr fallen = runTask(parseXmlPiecesOffThread(cut(withReturns, 7), QStringLiteral("b.xhtml"), kXhtml));
    ASSERT_NE(fallen, nullptr);
    EXPECT_EQ(fallen->body()->textContent(), QStringLiteral("caf\u00e9 one\ntwo"));

    // Once read, the pieces are gone: XML that is not well-formed must be read again.
    const QByteArray broken = QByteArray(page).replace("</p><p>two", "<p>two");
    EXPECT_EQ(runTask(parseXmlPiecesOffThread(cut(broken, 9), QStringLiteral("c.xhtml"), kXhtml)), nullptr);
    const ReaderDocumentPtr repaired = runTask(parseDocumentOffThread(broken, QStringLiteral("c.xhtml"), kXhtml));
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(repaired->body()->textContent(), QStringLiteral("caf\u00e9 onetwo"));

    // 0xC3 opens a two-byte UTF-8 sequence and an opening bracket cannot continue it.
    const QByteArray invalid = QByteArray(page).replace("caf\xC3\xA9", "caf\xC3(");
    EXPECT_THROW(runTask(parseXmlPiecesOffThread(cut(invalid, 11), QStringLiteral("d.xhtml"), kXhtml)), FormatError);
}
