/*
 * Checks the controller's static name helpers on plain strings, without a library or a database:
 * lower-cased extensions, base names, folder names with their fallback, and the placeholder row
 * made from a listed file.
 */
#include "app/page_controller/stream_library/stream_book_controller.h"

#include <gtest/gtest.h>

TEST(StreamBookNamesTest, ExtensionsNamesAndFolderNamesOfListedEntries)
{
    using C = StreamBookController;
    const struct {
        const char* name;
        const char* extension;
        const char* withoutExtension;
    } files[] = {
        {"Book.EPUB", ".epub", "Book"}, {"a.b.cbz", ".cbz", "a.b"}, {"README", "", "README"}, {".hidden", ".hidden", ".hidden"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(C::getExtension(f.name), f.extension) << f.name;
        EXPECT_EQ(C::getFileNameWithoutExtension(f.name), f.withoutExtension) << f.name;
    }
    EXPECT_EQ(C::getFolderName("/Comics/Vol 1/", "listed"), "Vol 1");
    EXPECT_EQ(C::getFolderName("/Comics/Vol 1", "listed"), "Vol 1");
    // The fallback is tidied as well: " li/sted " loses its outer spaces and its slash.
    EXPECT_EQ(C::getFolderName("/Comics/./", " li/sted "), "listed") << "a last segment of \".\" falls back";
    EXPECT_EQ(C::getFolderName("/", ""), "/");

    // Just the last suffix is cut, so the inner dots stay.
    CloudFileInfo file{"Dune.Part.One.EPUB", "/books/Dune.Part.One.EPUB", false, 12, {}};
    const StreamBook book = C::createPlaceholderStreamBook(file, "k");
    EXPECT_EQ(book.type, "epub");
    EXPECT_EQ(book.name, "Dune.Part.One");
}
