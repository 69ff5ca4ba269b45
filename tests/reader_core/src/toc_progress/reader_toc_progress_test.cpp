/*
 * Checks at which fraction of a book each contents entry is placed and which title belongs to a
 * given fraction. A section weighs as much as its size in bytes, and a place inside it is measured
 * in characters of text. Most tests use a book held in memory, so that the expected fractions can
 * be worked out from its markup; the last one uses EPUB fixtures. prepare() has to finish before
 * titles can be asked for, and close() may cut it short.
 */
#include "reader_core/src/toc_progress/reader_toc_progress.h"

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

namespace {

// Sections served from memory; resolving a link lands on the section's first paragraph.
class MemoryBook : public ReaderPublication {
public:
    QMap<QString, QString> files;  // path -> markup, in spine order of `spine`
    QStringList spine;
    QList<PublicationTocItem> contents;
    // Counts the calls of resolve(), to show how many entries could not be placed without it.
    int resolves = 0;

    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override
    {
        QList<PublicationSection> out;
        for (const QString& path : spine) {
            PublicationSection section;
            section.resource.path = path;
            section.resource.mediaType = QStringLiteral("application/xhtml+xml");
            // The size in UTF-8 bytes, the same measure the tests use for their expected
            // fractions.
            section.resource.size = files.value(path).toUtf8().size();
            out.append(section);
        }
        return out;
    }
    QList<PublicationTocItem> toc() const override { return contents; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override
    {
        ReaderDocumentPtr document = ReaderDocument::parse(files.value(spine.value(index)), spine.value(index));
        co_return document;
    }
    QCoro::Task<QByteArray> readResource(QString path) override
    {
        QByteArray bytes = files.value(path).toUtf8();
        co_return bytes;
    }
    QCoro::Task<PublicationPosition> resolve(QString location) override
    {
        ++resolves;
        // Only the part before "#" names the section. A path outside the spine gives -1, which is
        // raised to 0 below.
        int section = int(spine.indexOf(PublicationLink::raw(location).href->section(QLatin1Char('#'), 0, 0)));
        ReaderDocumentPtr document = co_await loadSection(std::max(section, 0));
        const ReaderNode* paragraph = document->body()->firstElement(u"p");
        // The document goes along with the position because the range points at one of its nodes.
        co_return PublicationPosition::inSection(std::max(section, 0), SourceRange::collapsed(SourcePoint(paragraph)), document);
    }
    QString locationFor(int, const SourceRange&) const override { return {}; }
    QCoro::Task<> close() override { co_return; }

    void add(const QString& path, const QString& body)
    {
        spine.append(path);
        files.insert(path, QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + body
                               + QStringLiteral("</body></html>"));
    }
    static PublicationTocItem entry(const QString& label, const QString& path, const QString& fragment = {},
                                    QList<PublicationTocItem> children = {})
    {
        PublicationTocItem item;
        item.label = label;
        // Resolved against an empty base, so the path is used as given; "#" is added only when
        // there is a fragment.
        item.href = PublicationLink::resolve(QString(), fragment.isEmpty() ? path : path + "#" + fragment);
        item.children = std::move(children);
        return item;
    }

private:
    PublicationMetadata metadata_{QStringLiteral("Memory Book"), QStringList()};
};

QString text(int characters)
{
    return QString(characters, QLatin1Char('x'));
}

} // namespace

TEST(ReaderTocProgress, PlacesEntriesBySizeAndNamesTheChapterAtAFraction)
{
    auto book = std::make_shared<MemoryBook>();
    // The text has 300 + 4 + 300 = 604 characters, counting the heading "Half", so the entry
    // "half" comes after 300 of 604.
    book->add("a.xhtml", "<p>" + text(300) + "</p><h2 id=\"half\">Half</h2><p>" + text(300) + "</p>");
    // Here 600 + 10 = 610 characters, with the second target after 600. It is marked by "name" and
    // not by "id", and must be found as well.
    book->add("b.xhtml", "<p id=\"top\">" + text(600) + "</p><p name=\"named\">" + text(10) + "</p>");
    book->contents = {MemoryBook::entry("One", "a.xhtml", {}, {MemoryBook::entry("One and a half", "a.xhtml", "half")}),
                      MemoryBook::entry("Two", "b.xhtml", {}, {MemoryBook::entry("Two top", "b.xhtml", "top")}),
                      MemoryBook::entry("Named", "b.xhtml", "named"),
                      MemoryBook::entry("Lost", "c.xhtml"),
                      MemoryBook::entry("Nowhere", "b.xhtml", "nowhere")};
    ReaderTocProgress progress(book);
    EXPECT_EQ(progress.titleAtFraction(std::nullopt, 0.5), std::nullopt);  // not prepared yet
    runAwait(progress.prepare());

    // With the markup, a is 700 bytes and b is 709, so the second section starts at 700 / 1409,
    // about 0.497.
    double a = book->files["a.xhtml"].toUtf8().size();
    double b = book->files["b.xhtml"].toUtf8().size();
    EXPECT_DOUBLE_EQ(progress.fractions()["a.xhtml"], 0.0);
    // That is 700 * 300 / 604 / 1409, about 0.247: the section's share of the book times the place
    // within its text.
    EXPECT_DOUBLE_EQ(progress.fractions()["a.xhtml#half"], a * (300.0 / 604) / (a + b));
    EXPECT_DOUBLE_EQ(progress.fractions()["b.xhtml"], a / (a + b));
    EXPECT_DOUBLE_EQ(progress.fractions()["b.xhtml#top"], a / (a + b));
    EXPECT_DOUBLE_EQ(progress.fractions()["b.xhtml#named"], (a + b * 600.0 / 610) / (a + b));
    EXPECT_DOUBLE_EQ(progress.fractions()["b.xhtml#nowhere"], a / (a + b));  // placed by resolving
    // Only the entry with the unknown fragment needed resolving; ids and names were found in the
    // markup.
    EXPECT_EQ(book->resolves, 1);
    EXPECT_EQ(progress.errors()["c.xhtml"], "TOC target does not identify a section");
    // An entry without a section is recorded under its own address and does not make the whole
    // preparation fail.
    EXPECT_FALSE(progress.progressError());

    EXPECT_EQ(progress.titleAtFraction(std::nullopt, 0.0), "One");
    // 0.3 lies between "half" at about 0.247 and the second section at about 0.497, so the last
    // entry already passed is named.
    EXPECT_EQ(progress.titleAtFraction(std::nullopt, 0.3), "One and a half");
    // Same place: the deeper entry wins over later ones at the top level.
    EXPECT_EQ(progress.titleAtFraction(std::nullopt, a / (a + b)), "Two top");
    EXPECT_EQ(progress.titleAtFraction(std::nullopt, 1.0), "Named");
    // Given a section, the title comes from that section's entries, even though 0.0 of the book
    // lies before it.
    EXPECT_EQ(progress.titleAtFraction(1, 0.0), "Two top");
    EXPECT_EQ(progress.titleAtFraction(0, 1.0), "One and a half");  // the next section's entries are out
    EXPECT_THROW(progress.titleAtFraction(std::nullopt, 1.5), ArgumentError);
    EXPECT_THROW(progress.titleAtFraction(std::nullopt, std::nan("")), ArgumentError);
    // The book has sections 0 and 1, so 2 is out of range.
    EXPECT_THROW(progress.titleAtFraction(2, 0.5), RangeError);
}

TEST(ReaderTocProgress, ClosingBeforeTheWorkerAnswersIndexesNoTitles)
{
    auto book = std::make_shared<MemoryBook>();
    book->add("a.xhtml", "<p id=\"x\">" + text(100) + "</p>");
    book->contents = {MemoryBook::entry("X", "a.xhtml", "x")};
    ReaderTocProgress progress(book);
    // The task is held but not awaited, so that close() comes while prepare() is still under way.
    auto running = progress.prepare();
    runAwait(progress.close());
    // After close() the progress counts as prepared although it has no titles, so isPrepared()
    // does not promise that a title will be found.
    EXPECT_TRUE(progress.isPrepared());
    EXPECT_EQ(progress.titleAtFraction(std::nullopt, 0.5), std::nullopt);
}

TEST(ReaderTocProgress, ADeeplyNestedSectionIsIndexedWithoutRecursion)
{
    auto book = std::make_shared<MemoryBook>();
    QString deep;
    for (int i = 0; i < 20000; ++i) {
        deep += "<div>";
    }
    deep += "<p id=\"end\">" + text(10) + "</p>";
    for (int i = 0; i < 20000; ++i) {
        deep += "</div>";
    }
    // Ten characters come before the nested part and ten inside it, so the target is halfway
    // through the text.
    book->add("a.xhtml", "<p>" + text(10) + "</p>" + deep);
    book->contents = {MemoryBook::entry("End", "a.xhtml", "end")};
    ReaderTocProgress progress(book);
    runAwait(progress.prepare());
    // The message is built only when the check fails, so first() is not called on an empty
    // collection.
    EXPECT_TRUE(progress.errors().isEmpty()) << progress.errors().first().toStdString();
    // With one section its size cancels out, leaving 10 / 20 = 0.5.
    EXPECT_DOUBLE_EQ(progress.fractions()["a.xhtml#end"], 0.5 * book->files["a.xhtml"].toUtf8().size()
                                                            / book->files["a.xhtml"].toUtf8().size());
}

TEST(ReaderTocProgress, PlacesTheContentsOfARealBookInReadingOrder)
{
    for (const char* name : {"reader_session/pandoc-book.epub", "reader_session/calibre-book.epub"}) {
        auto publication = runTask(PublicationLoader::open(fixturePath(name)));
        ReaderTocProgress progress(publication);
        runAwait(progress.prepare());
        std::vector<double> seen;
        std::vector<const PublicationTocItem*> stack;
        // Kept in a variable because toc() returns by value and the stack holds pointers to its
        // items.
        QList<PublicationTocItem> toc = publication->toc();
        for (auto it = toc.rbegin(); it != toc.rend(); ++it) {
            // Pushed in reverse, here and for the children below, so that items come off the stack
            // in reading order, each parent before its children.
            stack.push_back(&*it);
        }
        while (!stack.empty()) {
            const PublicationTocItem* item = stack.back();
            stack.pop_back();
            ASSERT_TRUE(progress.fractions().contains(item->href->toString())) << name << " " << item->label.toStdString();
            seen.push_back(progress.fractions()[item->href->toString()]);
            for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) {
                stack.push_back(&*it);
            }
        }
        EXPECT_GE(seen.size(), 8u) << name;
        // Equal neighbours pass, as a parent and its first child may share a place.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << name;
        EXPECT_EQ(progress.titleAtFraction(std::nullopt, 0.999), "Scene 4.2") << name;
        runTask(publication->close());
    }
}
