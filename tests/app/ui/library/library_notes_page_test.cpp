#include "app/service/reader_book_route.h"
#include "app/ui/library/library_notes_page.h"
#include "app/user_page/book_room_page.h"
#include "platform/page_navigator.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

namespace {

class LibraryNotesPageTest : public LibraryTest {
protected:
    void annotate(qint64 bookId, int count)
    {
        for (int i = 0; i < count; ++i) {
            sql("INSERT INTO Annotations (book_id, cfi, type, color) VALUES (?, ?, 'highlight', 'yellow')",
                {bookId, QStringLiteral("/4/%1").arg(i)});
        }
    }

    static QStringList lines(const LibraryNotesPage& page)
    {
        QStringList out;
        for (int i = 0; i < page.bookList()->count(); ++i) {
            out << page.bookList()->item(i)->text();
        }
        return out;
    }
};

struct TestNavigator {
    TestNavigator() { ReaderBookRoute::setNavigator(&navigator); }
    ~TestNavigator() { ReaderBookRoute::setNavigator(nullptr); }
    PageNavigator navigator;
};

} // namespace

TEST_F(LibraryNotesPageTest, ListsTheBooksWithNotesOfTheScope)
{
    const qint64 emma = addBook({{"name", QStringLiteral("Emma")}});
    const qint64 dune = addBook({{"name", QStringLiteral("Dune")}});
    addBook({{"name", QStringLiteral("Bare")}});
    const qint64 hidden = addBook({{"name", QStringLiteral("Hidden")}, {"isPrivate", 1}});
    annotate(emma, 1);
    annotate(dune, 3);
    annotate(hidden, 2);
    struct Case {
        const char* name;
        std::optional<qint64> mount;
        bool privacy;
        QStringList expected;
    };
    const Case cases[] = {
        {"local", std::nullopt, false, {"Dune · 3 notes", "Emma · 1 notes"}},
        {"privacy mode", std::nullopt, true, {"Hidden · 2 notes"}},
        {"a mount", 4, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryNotesPage page(documents(), c.mount, c.privacy);
        runTask(page.load());
        EXPECT_EQ(lines(page), c.expected);
    }
}

TEST_F(LibraryNotesPageTest, CommandBarEntryOpensThePage)
{
    library();
    TestNavigator routes;
    BookRoomPage home(std::nullopt);
    home.resize(1000, 700);
    home.show();
    QApplication::processEvents();
    auto* entry = home.findChild<QToolButton*>("library-notes-entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->toolTip(), "Notes");
    entry->click();
    EXPECT_EQ(routes.navigator.topRouteName(), "/library-notes");
    EXPECT_NE(qobject_cast<LibraryNotesPage*>(routes.navigator.topPage()), nullptr);

    // A one-section page has no notes entry.
    BookRoomPage section(HomeLibrarySection::books);
    section.show();
    QApplication::processEvents();
    EXPECT_EQ(section.findChild<QToolButton*>("library-notes-entry"), nullptr);
}
