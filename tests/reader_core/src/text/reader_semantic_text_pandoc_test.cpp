/*
 * Opens an EPUB 3 fixture and checks that the note itself counts as a footnote, that its reference
 * and the section around it do not, and that the note's text is among the segments only when asked
 * for.
 */
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/text/reader_semantic_text.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

// Footnotes as pandoc writes them in EPUB 3: an "a" with epub:type noteref pointing at an
// "li" with epub:type footnote inside a "section" of epub:type footnotes.
TEST(ReaderSemanticText, recognises_the_footnotes_of_a_pandoc_epub3)
{
    auto book = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/pandoc-epub3.epub"))));
    const ReaderDocumentPtr chapter = runTask(book->loadSection(1));
    const ReaderNode* note = chapter->getElementById(QStringLiteral("fn1"));
    const ReaderNode* reference = chapter->getElementById(QStringLiteral("fnref1"));
    ASSERT_NE(note, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(ReaderSemanticText::isFootnote(*note));
    EXPECT_FALSE(ReaderSemanticText::isFootnote(*reference));
    // Two steps up, as another element lies between the note and its section.
    EXPECT_FALSE(ReaderSemanticText::isFootnote(*note->parent()->parent())); // the "footnotes" section

    // The bar marks where segments meet, so a sentence split over two of them would not be found
    // by contains().
    auto joined = [](const QList<ReaderTextSegment>& segments) {
        QStringList out;
        for (const ReaderTextSegment& segment : segments) {
            out << segment.text();
        }
        return out.join(u'|');
    };
    const QString without = joined(ReaderSemanticText::segments(*chapter));
    // A null root takes the whole document, the empty predicate hides nothing more, and true lets
    // footnotes in.
    const QString with = joined(ReaderSemanticText::segments(*chapter, nullptr, {}, true));
    EXPECT_TRUE(without.contains(QLatin1String("The first chapter has a footnote."))) << without.toStdString();
    EXPECT_FALSE(without.contains(QLatin1String("The footnote text."))) << without.toStdString();
    EXPECT_TRUE(with.contains(QLatin1String("The footnote text."))) << with.toStdString();
    runTask(book->close());
}
