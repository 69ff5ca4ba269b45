/*
 * Checks the list of books with notes, first on the controller alone and then through the page and
 * the command bar button that opens it. Notes are written straight into the tables, so a
 * controller sees them after its next load(). From there data goes from the loaded books through
 * the book search to a selected book, whose notes have a search of their own. The page tests wait
 * for the controller's lists to fill before they look for widgets.
 */
#include "app/page_controller/library_notes_controller.h"
#include "app/service/reader_book_route.h"
#include "app/user_page/library_notes_page.h"
#include "app/user_page/book_room_page.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "platform/page_navigator.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

class LibraryNotesPageTest : public LibraryTest {
protected:
    // Notes are made in call order, so a later call's notes are the newer ones.
    void annotate(qint64 bookId, int count, const QString& note = {}, const QString& title = QStringLiteral("Chapter"))
    {
        // The positions and passages start again at 0 on each call, so two calls for one book both
        // make a "passage 0"; tests tell such notes apart by note text or title.
        for (int i = 0; i < count; ++i) {
            sql("INSERT INTO Annotations (book_id, cfi, type, color, description, note, title, percent) "
                "VALUES (?, ?, 'highlight', 'yellow', ?, ?, ?, 42.27)",
                {bookId, QStringLiteral("/4/%1").arg(i), QStringLiteral("passage %1").arg(i), note, title});
        }
    }
    // Joins name and note count, as in "Emma/2", so that one list comparison checks the books,
    // their order and their counts.
    static QStringList names(const QList<LibraryNoteBook>& books)
    {
        QStringList out;
        for (const LibraryNoteBook& book : books) {
            out << QStringLiteral("%1/%2").arg(book.name).arg(book.noteCount);
        }
        return out;
    }
};

// Routes book pages to its own navigator while it lives. The destructor body runs before the
// member is destroyed, so the route never points at a dead navigator. Declare it before the pages
// that use it.
struct NotesNavigator {
    NotesNavigator() { ReaderBookRoute::setNavigator(&navigator); }
    ~NotesNavigator() { ReaderBookRoute::setNavigator(nullptr); }
    PageNavigator navigator;
};

} // namespace

TEST_F(LibraryNotesPageTest, ListsTheBooksWithNotesOfTheScopeNewestNoteFirst)
{
    const qint64 emma = addBook({{"name", QStringLiteral("Emma")}, {"author", QStringLiteral("Austen")}});
    const qint64 dune = addBook({{"name", QStringLiteral("Dune")}});
    addBook({{"name", QStringLiteral("Bare")}});
    const qint64 hidden = addBook({{"name", QStringLiteral("Hidden")}, {"isPrivate", 1}});
    // Dune is annotated before Emma, so Emma's single note is the newest and Emma comes first
    // despite Dune's three. Bare has no notes and appears in no case.
    annotate(dune, 3);
    annotate(emma, 1);
    annotate(hidden, 2);
    // This book belongs to mount 4, so it shows for that mount and neither for mount 6 nor in the
    // local list, which reads another table.
    sql("INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, joinTime) VALUES (5, 'u', 4, 'Far', '/f', 'j')");
    sql("INSERT INTO StreamAnnotations (stream_book_id, cfi, type, color) VALUES (5, '/2', 'highlight', 'red')");
    struct Case {
        const char* name;
        std::optional<qint64> mount;
        bool privacy;
        QStringList expected;
    };
    const Case cases[] = {
        {"local", std::nullopt, false, {"Emma/1", "Dune/3"}},
        {"privacy mode", std::nullopt, true, {"Hidden/2"}},
        {"a mount", 4, false, {"Far/1"}},
        {"another mount", 6, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryNotesController notes(c.privacy, c.mount);
        runTask(notes.load());
        EXPECT_EQ(names(notes.books()), c.expected);
    }
}

TEST_F(LibraryNotesPageTest, SearchesAndSelectionFollowTheirTexts)
{
    const qint64 emma = addBook({{"name", QStringLiteral("Emma")}, {"author", QStringLiteral("Jane Austen")}});
    const qint64 dune = addBook({{"name", QStringLiteral("Dune")}});
    annotate(emma, 1, QString(), QStringLiteral("Chapter Three"));
    annotate(emma, 1, QStringLiteral("a Thought"), QStringLiteral("Prologue"));
    annotate(dune, 1);
    LibraryNotesController notes(false, std::nullopt);
    runTask(notes.load());
    struct Case {
        const char* query;
        QStringList books;
    };
    // The search ignores case and outer spaces and also matches the author. A blank query shows
    // every book, with Dune first because its note is the newest.
    for (const Case& c : {Case{"  AUSTEN ", {"Emma/2"}}, Case{"   ", {"Dune/1", "Emma/2"}}, Case{"zzz", {}}}) {
        SCOPED_TRACE(c.query);
        notes.searchBooks(QString::fromUtf8(c.query));
        EXPECT_EQ(names(notes.visibleBooks()), c.books);
    }
    // A copy, so it stays usable after later loads replace the controller's list.
    const LibraryNoteBook emmaBook = notes.books()[1];
    runTask(notes.selectBook(emmaBook));
    ASSERT_EQ(notes.notes().size(), 2);
    EXPECT_EQ(notes.notes()[0].note, "a Thought");
    // Each query hits a different text: "three" a chapter title, "THOUGHT" a note, and "passage"
    // the marked text that both notes have.
    for (const auto& [query, count] : {std::pair{"three", 1}, std::pair{"THOUGHT", 1}, std::pair{"passage", 2}}) {
        SCOPED_TRACE(query);
        notes.searchNotes(QString::fromUtf8(query));
        EXPECT_EQ(notes.visibleNotes().size(), count);
    }
    // The same book again keeps the note search; another book clears it.
    runTask(notes.selectBook(emmaBook));
    EXPECT_EQ(notes.noteQuery(), "passage");
    runTask(notes.selectBook(notes.books()[0]));
    EXPECT_EQ(notes.noteQuery(), "");

    // Two selections in a row: only the later one's notes show, whichever ends last.
    QCoro::Task<> first = notes.selectBook(emmaBook);
    QCoro::Task<> second = notes.selectBook(notes.books()[0]);
    // A QCoro task starts running when it is called, so both selections are already under way
    // here; awaiting them in reverse order only collects them. Dune has one note and Emma two, so
    // the size shows whose notes were kept.
    runTask(std::move(second));
    runTask(std::move(first));
    ASSERT_EQ(notes.notes().size(), 1);
    EXPECT_EQ(notes.selectedBook()->id, dune);

    // A reload keeps a book that still has notes (with its new count) and drops one without.
    annotate(dune, 2);
    runTask(notes.load());
    EXPECT_EQ(notes.selectedBook()->noteCount, 3);
    sql("DELETE FROM Annotations WHERE book_id = ?", {dune});
    runTask(notes.load());
    EXPECT_FALSE(notes.selectedBook().has_value());
    EXPECT_TRUE(notes.notes().isEmpty());
}

TEST_F(LibraryNotesPageTest, PageShowsTheSplitAndOpensANoteOnlyFromItsButton)
{
    // The column does not grow in proportion: twice the page width gives one and a half times the
    // column.
    EXPECT_EQ(LibraryNotesPage::bookColumnWidth(600), 240);
    EXPECT_EQ(LibraryNotesPage::bookColumnWidth(1200), 360);
    const qint64 emma = addBook({{"name", QStringLiteral("Emma")}});
    annotate(emma, 1, QString(), QStringLiteral("Chapter 3"));
    LibraryNotesPage page(documents(), std::nullopt, false);
    int sheets = 0;
    // Takes the place of the real sheet, counts how often it is asked for and answers false, as a
    // sheet closed without its button does.
    page.setNoteSheet([&sheets](QPointer<QWidget>, BookDetailNote) -> QCoro::Task<bool> {
        ++sheets;
        co_return false;
    });
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&]() { return page.controller().books().size() == 1; }));
    // The controller's list fills before the widgets built from it exist, so pending events are
    // run before the lookups.
    drainEvents();
    ASSERT_NE(page.findChild<QWidget*>("library-notes-split"), nullptr);
    // No cover file: the placeholder.
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("notes-cover-placeholder-%1").arg(emma)), nullptr);
    // The hint to choose a book stands in the notes half until one is selected.
    EXPECT_NE(page.findChild<QWidget*>("notes-select-book"), nullptr);
    QWidget* item = page.findChild<QWidget*>(QStringLiteral("notes-book-%1").arg(emma));
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    ASSERT_TRUE(processEventsUntil([&]() { return page.controller().notes().size() == 1; }));
    drainEvents();
    EXPECT_EQ(page.findChild<QLabel*>("notes-book-title")->text(), "Emma");

    // Closing the note's sheet without its button opens nothing and reloads nothing.
    const quint64 before = page.controller().books().size();
    runTask(page.showNote(page.controller().notes()[0]));
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(page.controller().books().size(), before);

    // The details: the chapter line; no note text, no note section.
    BookNoteDetails bare(page.controller().notes()[0]);
    QStringList texts;
    for (QLabel* label : bare.findChildren<QLabel*>()) {
        texts << label->text();
    }
    // The stored 42.27 percent is shown with one decimal.
    EXPECT_TRUE(texts.contains("Chapter 3 · 42.3%"));
    // The divider serves as the sign of a note section: absent for an empty note, present once the
    // copy below has text.
    EXPECT_EQ(bare.findChild<QFrame*>("book-note-divider"), nullptr);
    BookDetailNote withText = page.controller().notes()[0];
    withText.note = QStringLiteral("mine");
    BookNoteDetails full(withText);
    EXPECT_NE(full.findChild<QFrame*>("book-note-divider"), nullptr);
    EXPECT_EQ(full.findChild<QLabel*>("book-note-text")->text(), "mine");
}

TEST_F(LibraryNotesPageTest, CommandBarEntryOpensThePage)
{
    library();
    NotesNavigator routes;
    BookRoomPage home(std::nullopt);
    home.resize(1000, 700);
    home.show();
    QApplication::processEvents();
    auto* entry = home.findChild<QToolButton*>("library-notes-entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->toolTip(), "Notes");
    entry->click();
    // The click has pushed the route by the time it returns, so nothing is waited for here.
    EXPECT_EQ(routes.navigator.topRouteName(), "/library-notes");
    EXPECT_NE(qobject_cast<LibraryNotesPage*>(routes.navigator.topPage()), nullptr);

    // A one-section page has no notes entry.
    BookRoomPage section(HomeLibrarySection::books);
    section.show();
    QApplication::processEvents();
    EXPECT_EQ(section.findChild<QToolButton*>("library-notes-entry"), nullptr);
}
