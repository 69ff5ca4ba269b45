#include "app/page_controller/book_room_page_controller.h"
#include "app/ui/library/library_file_drop_target.h"
#include "platform/controller_registry.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

namespace {

class RecordingLibrary : public BookRoomPageController {
public:
    QCoro::Task<> importFromExternalFiles(QStringList paths) override
    {
        imports.append(paths);
        importingDuringCall = target && target->isImportingDroppedFiles();
        acceptedDuringCall = target && target->acceptsDrops();
        co_return;
    }
    QList<QStringList> imports;
    LibraryFileDropTarget* target = nullptr;
    bool importingDuringCall = false;
    bool acceptedDuringCall = true;
};

QString touch(const QTemporaryDir& dir, const QString& name)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    return file.fileName();
}

} // namespace

class LibraryFileDropTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<RecordingLibrary>();
        library = owned.get();
        ControllerRegistry::instance().put<BookRoomPageController>(std::move(owned));
        target = std::make_unique<LibraryFileDropTarget>(new QWidget);
        target->setLibrary(library);
        library->target = target.get();
        target->setTopmostCheck([this]() { return topmost; });
        target->resize(400, 300);
    }
    void TearDown() override
    {
        target.reset();
        ControllerRegistry::instance().clear();
    }
    bool dragEnter(const QMimeData& data)
    {
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(target.get(), &event);
        return event.isAccepted();
    }

    RecordingLibrary* library = nullptr;
    std::unique_ptr<LibraryFileDropTarget> target;
    bool topmost = true;
};

TEST_F(LibraryFileDropTargetTest, TakesLocalFilesInDropOrderWithoutFolders)
{
    QTemporaryDir dir;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(touch(dir, u"b.epub"_qs)), QUrl::fromLocalFile(dir.path()),
                  QUrl(u"https://example.com/c.epub"_qs), QUrl::fromLocalFile(touch(dir, u"a.txt"_qs))});
    EXPECT_EQ(LibraryFileDropTarget::droppedFiles(data),
              (QStringList{dir.filePath(u"b.epub"_qs), dir.filePath(u"a.txt"_qs)}));
    // The folder left out is told to the person who dropped it.
    EXPECT_TRUE(LibraryFileDropTarget::holdsFolders(data));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir.filePath(u"b.epub"_qs)), QUrl(u"https://example.com/"_qs)});
    EXPECT_FALSE(LibraryFileDropTarget::holdsFolders(files));
}

TEST_F(LibraryFileDropTargetTest, ShowsTheOverlayOnlyWhileTheLibraryIsOnTop)
{
    QTemporaryDir dir;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(touch(dir, u"b.epub"_qs))});
    EXPECT_TRUE(dragEnter(data));
    EXPECT_TRUE(target->isFileDragOver());
    EXPECT_FALSE(target->overlay()->isHidden());
    QDragLeaveEvent leave;
    QApplication::sendEvent(target.get(), &leave);
    EXPECT_FALSE(target->isFileDragOver());
    EXPECT_TRUE(target->overlay()->isHidden());

    topmost = false;
    EXPECT_FALSE(dragEnter(data));
    EXPECT_FALSE(target->isFileDragOver());
}

TEST_F(LibraryFileDropTargetTest, ImportsExistingFilesAndRefusesDropsMeanwhile)
{
    QTemporaryDir dir;
    const QString first = touch(dir, u"z.epub"_qs);
    const QString second = touch(dir, u"a.pdf"_qs);
    runTask(LibraryFileDropTarget::importDroppedBooks(target.get(), {first, dir.filePath(u"gone.txt"_qs), second}));
    ASSERT_EQ(library->imports.size(), 1);
    EXPECT_EQ(library->imports[0], (QStringList{first, second}));
    EXPECT_TRUE(library->importingDuringCall);
    EXPECT_FALSE(library->acceptedDuringCall);
    EXPECT_TRUE(target->acceptsDrops());
    EXPECT_FALSE(target->isImportingDroppedFiles());
    EXPECT_TRUE(QFile::exists(first));

    // Nothing left to import: the library is not asked.
    runTask(LibraryFileDropTarget::importDroppedBooks(target.get(), {dir.filePath(u"gone.txt"_qs)}));
    runTask(LibraryFileDropTarget::importDroppedBooks(target.get(), {}));
    EXPECT_EQ(library->imports.size(), 1);
}

TEST_F(LibraryFileDropTargetTest, TakesNoDropsUntilItIsHandedTheLibrary)
{
    // The page makes its target before the library exists; a registered library is not
    // taken behind the page's back.
    QTemporaryDir dir;
    const QString file = touch(dir, u"early.epub"_qs);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    target->setLibrary(nullptr);
    EXPECT_FALSE(target->acceptsDrops());
    EXPECT_FALSE(dragEnter(data));
    EXPECT_TRUE(target->overlay()->isHidden());
    runTask(LibraryFileDropTarget::importDroppedBooks(target.get(), {file}));
    EXPECT_TRUE(library->imports.isEmpty());
    EXPECT_FALSE(target->isImportingDroppedFiles());

    target->setLibrary(library);
    EXPECT_TRUE(dragEnter(data));
    runTask(LibraryFileDropTarget::importDroppedBooks(target.get(), {file}));
    ASSERT_EQ(library->imports.size(), 1);
    EXPECT_EQ(library->imports[0], QStringList{file});
}
