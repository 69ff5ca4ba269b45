#include "reader_core/src/speech/reader_speech_cursor.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QStringList sentenceTexts(const QString& text)
{
    QStringList parts;
    for (const auto& [start, end] : ReaderSpeechCursor::sentences(text)) {
        parts << text.mid(start, end - start);
    }
    return parts;
}

// An open book for one test, closed at the end.
struct OpenBook {
    std::shared_ptr<ReaderPublication> publication;
    explicit OpenBook(const QString& relative) { publication = runTask(PublicationLoader::open(fixturePath(relative))); }
    ~OpenBook() { runTask(publication->close()); }
};

QStringList textsOf(const QList<ReaderUtterance>& utterances)
{
    QStringList texts;
    for (const ReaderUtterance& utterance : utterances) {
        texts << utterance.text;
    }
    return texts;
}

} // namespace

TEST(ReaderSpeechSentences, CutsAtTheMarksAtWhiteSpaceAfterAFullStopAndEvery300Clusters)
{
    const QString emoji = lit("👩‍👩‍👧"); // one cluster of five code points
    const QString combining = lit("e\u0301");
    struct Case {
        const char* name;
        QString text;
        QStringList expected;
    };
    const QString letters650(650, QLatin1Char('a'));
    const QString emojiAtCut = QString(299, QLatin1Char('b')) + emoji + lit("c");
    const QString markAtCut = QString(299, QLatin1Char('b')) + combining + lit("c");
    const Case cases[] = {
        {"decimal point and a final full stop", lit("He said 3.14 is pi. Yes."), {lit("He said 3.14 is pi."), lit("Yes.")}},
        {"CJK marks, spaces dropped", lit("你好。  再见！"), {lit("你好。"), lit("再见！")}},
        {"closing quote begins the next", lit("他说：“走。”然后"), {lit("他说：“走。"), lit("”然后")}},
        {"ellipsis cuts once", lit("Wait... Then go"), {lit("Wait..."), lit("Then go")}},
        {"ASCII marks and line feed", lit("Go! Now? Yes; no\nend"), {lit("Go!"), lit("Now?"), lit("Yes;"), lit("no\n"), lit("end")}},
        {"only white space between cuts", lit("A.\u3000\u00A0 \n"), {lit("A.")}},
        {"ideographic space and BOM in front", lit("\u3000\uFEFF\u2003Start."), {lit("Start.")}},
        {"white space only", lit(" \t\u2028 "), {}},
        {"650 clusters", letters650, {letters650.left(300), letters650.mid(300, 300), letters650.right(50)}},
        {"emoji sequence is the 300th cluster", emojiAtCut, {emojiAtCut.left(299 + emoji.size()), lit("c")}},
        {"combining mark stays with its letter at the cut", markAtCut, {markAtCut.left(301), lit("c")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentenceTexts(c.text), c.expected) << c.name;
    }
}

TEST(ReaderSpeechCursorTest, WalksTheVisibleLinearTextOfAnEpubInBothDirections)
{
    OpenBook book(lit("speech/speech.epub"));
    ReaderSpeechCursor cursor(book.publication);
    EXPECT_FALSE(runTask(cursor.previous())) << "nothing before the first move";
    EXPECT_EQ(cursor.fraction(), 0.0);

    QStringList heard;
    QList<int> sections;
    while (std::optional<ReaderUtterance> next = runTask(cursor.next())) {
        heard << next->text;
        sections << next->sectionIndex;
        ASSERT_LT(heard.size(), 50) << "the walk must end";
    }
    // Hidden spans, the non-linear note and the all-hidden document are never read.
    EXPECT_EQ(heard, (QStringList{lit("Chapter One"), lit("The fox ran home."), lit("It was late."), lit("He said 3.14 is pi."),
                                  lit("Yes."), lit("Chapter Two"), lit("Rain fell!"), lit("Did it stop?"), lit("No;"),
                                  lit("it went on."), lit("Chapter Three"), lit("The end came.")}));
    EXPECT_EQ(sections.first(), 0);
    EXPECT_FALSE(sections.contains(1)) << "non-linear";
    EXPECT_FALSE(sections.contains(3)) << "only hidden text";
    ASSERT_TRUE(cursor.current());
    EXPECT_EQ(cursor.current()->text, lit("The end came.")) << "a failed next keeps current";

    // Backwards over the hidden document and into the previous chapter's last sentence.
    runTask(cursor.previous());
    std::optional<ReaderUtterance> back = runTask(cursor.previous());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, lit("it went on."));
    EXPECT_EQ(back->index, 4);
    EXPECT_LE(cursor.cachedSectionIndexes().size(), ReaderSpeechCursor::cachedSections);
    EXPECT_TRUE(cursor.cachedSectionIndexes().contains(back->sectionIndex));
}

TEST(ReaderSpeechCursorTest, SeeksToLocationsAndFractionsAndPeeksWithoutMoving)
{
    OpenBook book(lit("speech/speech.epub"));
    ReaderSpeechCursor cursor(book.publication);
    runTask(cursor.next());
    const ReaderUtterance first = *runTask(cursor.next()); // "The fox ran home."
    const ReaderUtterance second = *runTask(cursor.next()); // "It was late."

    // A location inside a sentence finds that sentence; its end finds the next one.
    ReaderSpeechCursor other(book.publication);
    EXPECT_EQ(runTask(other.seek(first.location))->text, first.text);
    EXPECT_EQ(runTask(other.seek(first.endLocation))->text, second.text);

    const std::optional<ReaderUtterance> peeked = runTask(other.peekNext());
    ASSERT_TRUE(peeked);
    EXPECT_EQ(other.current()->text, second.text) << "peeking does not move";
    EXPECT_NE(peeked->text, second.text);

    EXPECT_EQ(runTask(other.seekFraction(0.0))->text, lit("Chapter One"));
    EXPECT_EQ(runTask(other.seekFraction(1.0))->text, lit("The end came.")) << "the last section with text";
    for (const double bad : {-0.1, 1.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(failureOf(other.seekFraction(bad)).contains(lit("fraction"))) << bad;
        EXPECT_EQ(other.current()->text, lit("The end came.")) << "a refused seek moves nothing";
    }

    // The fraction grows with the reading order and stays below 1 before the end.
    ReaderSpeechCursor walker(book.publication);
    double last = -1;
    while (runTask(walker.next())) {
        EXPECT_GT(walker.fraction(), last);
        EXPECT_LT(walker.fraction(), 1.0);
        last = walker.fraction();
    }
}

TEST(ReaderSpeechCursorTest, KeepsThreeSectionsAndParsesADroppedOneAgain)
{
    OpenBook book(lit("speech/speech.epub"));
    ReaderSpeechCursor cursor(book.publication);
    while (runTask(cursor.next())) {
    }
    // Sections 0, 2, 3 and 4 were loaded; 0 went out when the fourth came in.
    EXPECT_EQ(cursor.cachedSectionIndexes().size(), 3);
    EXPECT_FALSE(cursor.cachedSectionIndexes().contains(0));
    const int loads = cursor.sectionLoads();
    runTask(cursor.seekFraction(0.0));
    EXPECT_EQ(cursor.sectionLoads(), loads + 1) << "parsed again";
    EXPECT_TRUE(cursor.cachedSectionIndexes().contains(0)) << "current's section is cached";
    EXPECT_EQ(textsOf(cursor.currentUtterances()).first(), lit("Chapter One"));
}

TEST(ReaderSpeechCursorTest, ReadsAzw3AndAGbkTxtBook)
{
    for (const char* relative : {"mobi/sample.azw3", "txt/sample-bmp.gbk.txt"}) {
        OpenBook book(lit(relative));
        ReaderSpeechCursor cursor(book.publication);
        QStringList heard;
        while (std::optional<ReaderUtterance> next = runTask(cursor.next())) {
            heard << next->text;
            ASSERT_LT(heard.size(), 10000) << relative;
        }
        ASSERT_FALSE(heard.isEmpty()) << relative;
        for (const QString& text : heard) {
            EXPECT_FALSE(ReaderSpeechCursor::isSpeechWhiteSpace(text.front().unicode())) << relative;
        }
        if (QString::fromUtf8(relative).endsWith(QLatin1String(".txt"))) {
            EXPECT_TRUE(heard.join(QString()).contains(lit("他走了很远的路。"))) << "decoded from GBK";
            // A TXT location and its fraction come back through a seek.
            const ReaderUtterance at = *cursor.current();
            ReaderSpeechCursor again(book.publication);
            EXPECT_EQ(runTask(again.seek(at.location))->text, at.text);
            EXPECT_EQ(runTask(again.seekFraction(1.0))->text, at.text);
        }
    }
}
