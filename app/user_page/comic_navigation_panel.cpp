/*
 * Builds the content of the reader's navigation sheet from the page controller and turns a choice
 * in it back into a page jump. The contents panel calls buildGrid with its current mode and width
 * to get a thumbnail grid, while the bookmark rows are filled again at each changed signal.
 * Thumbnails and bookmarks name source images, so both selection paths convert to a virtual page,
 * halve it in two-page view and pass the result to onJump. The controller is held through a
 * guarded pointer, which is tested before use because the controller can go away first.
 */
#include "app/user_page/comic_navigation_panel.h"

#include "app/generated/l10n.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/model/comic_toc_node.h"
#include "app/model/image_toc_node.h"
#include "app/service/shown_task.h"
#include "app/ui/reader/comic_toc_grid.h"
#include "app/ui/reader/image_toc_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

ComicNavigationPanel::ComicNavigationPanel(ComicReadPageController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("comicNavigationPanel"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // The list and the empty notice share one stack, so fillBookmarks only switches between them
    // and the tab itself stays as it is.
    bookmarkStack_ = new QStackedWidget;
    bookmarks_ = new QListWidget(bookmarkStack_);
    bookmarks_->setObjectName(QStringLiteral("comicBookmarkList"));
    bookmarks_->setSpacing(5);
    empty_ = new QLabel(QStringLiteral("🔖\n") + texts.noBookmark(), bookmarkStack_);
    empty_->setObjectName(QStringLiteral("comicNoBookmark"));
    static_cast<QLabel*>(empty_)->setAlignment(Qt::AlignCenter);
    bookmarkStack_->addWidget(bookmarks_);
    bookmarkStack_->addWidget(empty_);
    contents_ = new ImageTocPanel([this](bool showAllPages, double width) { return buildGrid(showAllPages, width); },
                                  bookmarkStack_, this);
    column->addWidget(contents_);
    // Filled once by hand, since the signal connected below reports later changes only.
    fillBookmarks();
    if (controller_) {
        connect(controller_, &ComicReadPageController::changed, this, &ComicNavigationPanel::fillBookmarks);
    }
}

QTabWidget* ComicNavigationPanel::tabs() const
{
    return contents_->tabs();
}

// Null when the contents panel holds no grid, for instance after buildGrid had no controller to
// read; callers have to test it.
ComicTocGrid* ComicNavigationPanel::grid() const
{
    return qobject_cast<ComicTocGrid*>(contents_->contents());
}

QWidget* ComicNavigationPanel::buildGrid(bool showAllPages, double thumbnailWidth)
{
    if (!controller_) {
        return nullptr;
    }
    ComicTocGrid::Options options;
    options.showAllPages = showAllPages;
    options.thumbnailWidth = thumbnailWidth;
    options.root = toImageTocNode(controller_->chapterTree);
    // A stream comic's thumbnails are its pages' bytes, asked of its page source.
    options.imagePaths = controller_->isStream ? controller_->pageSourcePaths() : controller_->originalImagePaths();
    // lastRead is a virtual page while the grid counts source images, hence the conversion.
    options.currentIndex = controller_->virtualToOriginalImage(controller_->lastRead);
    options.currentPath = controller_->currentImagePath;
    // The grid keeps this callback, so it holds a guarded pointer and a tap after the panel has
    // gone does nothing.
    options.onTap = [self = QPointer<ComicNavigationPanel>(this)](int image) {
        if (self) {
            self->selectImage(image);
        }
    };
    auto* grid = new ComicTocGrid(std::move(options));
    grid->setObjectName(QStringLiteral("comicTocGrid"));
    return grid;
}

ImageTocNode ComicNavigationPanel::toImageTocNode(const ComicTocNode& root)
{
    ImageTocNode answer{root.title, root.href, root.index, {}};
    // Depth first with an explicit stack: contents nest as deep as the folders do. A
    // node's children are all in place before any pointer into them is taken.
    QList<std::pair<const ComicTocNode*, ImageTocNode*>> stack{{&root, &answer}};
    while (!stack.isEmpty()) {
        const auto [from, to] = stack.takeLast();
        to->children.reserve(from->children.size());
        for (const ComicTocNode& child : from->children) {
            to->children.append(ImageTocNode{child.title, child.href, child.index, {}});
        }
        for (qsizetype k = 0; k < from->children.size(); ++k) {
            // Leaves are not pushed. With chapters A (one child) and B (none), the first round
            // copies both, and only A comes back to have its child copied.
            if (!from->children[k].children.isEmpty()) {
                stack.append({&from->children[k], &to->children[k]});
            }
        }
    }
    return answer;
}

void ComicNavigationPanel::fillBookmarks()
{
    if (!controller_) {
        return;
    }
    bookmarks_->clear();
    for (int k = 0; k < controller_->bookmarks.size(); ++k) {
        const QVariantMap& row = controller_->bookmarks[k];
        auto* entry = new QWidget;
        auto* line = new QHBoxLayout(entry);
        line->setContentsMargins(10, 4, 10, 4);
        auto* title = new QPushButton(row.value(QStringLiteral("title")).toString(), entry);
        title->setFlat(true);
        title->setObjectName(QStringLiteral("comicBookmarkTitle"));
        auto* percent = new QLabel(QString::number(row.value(QStringLiteral("percent")).toDouble(), 'f', 2) + QLatin1Char('%'), entry);
        auto* remove = new QPushButton(QStringLiteral("✕"), entry);
        remove->setObjectName(QStringLiteral("comicBookmarkDelete"));
        remove->setToolTip(S::texts().delete_());
        line->addWidget(title, 1);
        line->addWidget(percent);
        line->addWidget(remove);
        // Both handlers keep the row number. It stays right because the rows are rebuilt whenever
        // the controller reports a change, and selectBookmark and deleteBookmark check its range
        // again.
        connect(title, &QPushButton::clicked, this, [this, k] { selectBookmark(k); });
        connect(remove, &QPushButton::clicked, this, [this, k] { deleteBookmark(k); });
        auto* item = new QListWidgetItem(bookmarks_);
        // A list row does not take its size from the widget set on it; the hint gives it the
        // height.
        item->setSizeHint(entry->sizeHint());
        bookmarks_->setItemWidget(item, entry);
    }
    bookmarkStack_->setCurrentWidget(controller_->bookmarks.isEmpty() ? empty_ : static_cast<QWidget*>(bookmarks_));
}

void ComicNavigationPanel::selectImage(int sourceImage)
{
    if (!controller_) {
        return;
    }
    int target = controller_->originalImageToVirtual(sourceImage);
    int current = controller_->lastRead;
    // In two-page view the comparison is made on spreads: with page 6 read, choosing page 7 gives
    // 3 on both sides, so no jump-back page is recorded for a spread already on screen.
    if (controller_->isLandscape()) {
        target /= 2;
        current /= 2;
    }
    if (target != current) {
        controller_->recordJumpBackPage();
    }
    if (onJump) {
        onJump(target);
    }
}

void ComicNavigationPanel::selectBookmark(int row)
{
    if (!controller_ || row < 0 || row >= controller_->bookmarks.size()) {
        return;
    }
    bool ok = false;
    // The bookmark's position is a source image number stored as text; a text that is no number
    // ends the call without a jump.
    const int image = controller_->bookmarks[row].value(QStringLiteral("bookmark_cfi")).toString().toInt(&ok);
    if (!ok) {
        return;
    }
    const int page = controller_->originalImageToVirtual(image);
    if (onJump) {
        // A pager index is expected here, so in two-page view virtual page 9 becomes spread 4.
        onJump(controller_->isLandscape() ? page / 2 : page);
    }
}

void ComicNavigationPanel::deleteBookmark(int row)
{
    if (!controller_ || row < 0 || row >= controller_->bookmarks.size()) {
        return;
    }
    // The row is turned into its key at once, so the removal does not depend on row numbers that
    // may shift meanwhile.
    const QString key = controller_->bookmarks[row].value(QStringLiteral("bookmark_cfi")).toString();
    launchShown(controller_->removeBookmark(key, controller_->book.bookId), QStringLiteral("comic bookmark"));
}
