/*
 * Builds the import panel with one counting callback per mode, clicks each mode's button and
 * checks the two counters, then looks for both supported-format texts among the panel's labels.
 */
#include "app/generated/l10n.h"
#include "app/ui/library/desktop_book_import_content.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

TEST(DesktopBookImportContent, EachImportModeStartsItsOwnImportAndNamesItsFormats)
{
    int novels = 0;
    int comics = 0;
    // The novel callback goes before the comic one; swapped, the comic click below would raise
    // novels and fail the counts.
    DesktopBookImportContent content(S::texts().importFromLocal(), QString(), [&novels]() { ++novels; },
                                     [&comics]() { ++comics; });
    auto* comic = content.findChild<QPushButton*>(QStringLiteral("importComicBook"));
    auto* novel = content.findChild<QPushButton*>(QStringLiteral("importNovelBook"));
    ASSERT_NE(comic, nullptr);
    ASSERT_NE(novel, nullptr);
    EXPECT_EQ(comic->text(), S::texts().importComicBook());
    comic->click();
    EXPECT_EQ(comics, 1);
    EXPECT_EQ(novels, 0);
    novel->click();
    EXPECT_EQ(novels, 1);
    QStringList labels;
    for (const QLabel* label : content.findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_TRUE(labels.contains(S::texts().supportedFormatsComic()));
    EXPECT_TRUE(labels.contains(S::texts().supportedFormatsNovel()));
}
