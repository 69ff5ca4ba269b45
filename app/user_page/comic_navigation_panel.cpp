#include "app/user_page/comic_navigation_panel.h"

#include "app/generated/l10n.h"
#include "app/page_controller/comic_read_page_controller.h"
#include "app/service/shown_task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

ComicNavigationPanel::ComicNavigationPanel(ComicReadPageController* controller,
                                           std::function<QWidget*(ComicReadPageController*, QWidget*)> catalogueBuilder,
                                           QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("comicNavigationPanel"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    column->addWidget(tabs_);

    QWidget* catalogue = catalogueBuilder ? catalogueBuilder(controller, tabs_) : nullptr;
    if (!catalogue) {
        tree_ = new QTreeWidget(tabs_);
        tree_->setObjectName(QStringLiteral("comicContentsTree"));
        tree_->setHeaderHidden(true);
        connect(tree_, &QTreeWidget::itemActivated, this,
                [this](QTreeWidgetItem* item) { selectImage(item->data(0, Qt::UserRole).toInt()); });
        connect(tree_, &QTreeWidget::itemClicked, this,
                [this](QTreeWidgetItem* item) { selectImage(item->data(0, Qt::UserRole).toInt()); });
        catalogue = tree_;
        fillTree();
    }
    tabs_->addTab(catalogue, texts.toc());

    bookmarkStack_ = new QStackedWidget(tabs_);
    bookmarks_ = new QListWidget(bookmarkStack_);
    bookmarks_->setObjectName(QStringLiteral("comicBookmarkList"));
    bookmarks_->setSpacing(5);
    empty_ = new QLabel(QStringLiteral("🔖\n") + texts.noBookmark(), bookmarkStack_);
    empty_->setObjectName(QStringLiteral("comicNoBookmark"));
    static_cast<QLabel*>(empty_)->setAlignment(Qt::AlignCenter);
    bookmarkStack_->addWidget(bookmarks_);
    bookmarkStack_->addWidget(empty_);
    tabs_->addTab(bookmarkStack_, texts.bookmark());
    fillBookmarks();
    if (controller_) {
        connect(controller_, &ComicReadPageController::changed, this, &ComicNavigationPanel::fillBookmarks);
    }
}

void ComicNavigationPanel::fillTree()
{
    if (!controller_) {
        return;
    }
    tree_->clear();
    const int current = controller_->virtualToOriginalImage(controller_->lastRead);
    QTreeWidgetItem* currentItem = nullptr;
    // Depth first with an explicit stack: contents can nest as deep as the folders do.
    struct Step {
        const ComicTocNode* node;
        QTreeWidgetItem* parent;
    };
    QList<Step> stack;
    for (auto it = controller_->chapterTree.children.crbegin(); it != controller_->chapterTree.children.crend(); ++it) {
        stack.append({&*it, nullptr});
    }
    while (!stack.isEmpty()) {
        const Step step = stack.takeLast();
        auto* item = step.parent ? new QTreeWidgetItem(step.parent) : new QTreeWidgetItem(tree_);
        item->setText(0, step.node->title);
        item->setData(0, Qt::UserRole, step.node->index);
        item->setData(0, Qt::UserRole + 1, step.node->key);
        if (step.node->children.isEmpty() && step.node->index == current && step.node->key.startsWith(QLatin1String("img_"))) {
            currentItem = item;
        }
        for (auto it = step.node->children.crbegin(); it != step.node->children.crend(); ++it) {
            stack.append({&*it, item});
        }
    }
    tree_->expandAll();
    if (currentItem) {
        tree_->setCurrentItem(currentItem);
        tree_->scrollToItem(currentItem);
    }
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
        connect(title, &QPushButton::clicked, this, [this, k] { selectBookmark(k); });
        connect(remove, &QPushButton::clicked, this, [this, k] { deleteBookmark(k); });
        auto* item = new QListWidgetItem(bookmarks_);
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
    const int image = controller_->bookmarks[row].value(QStringLiteral("bookmark_cfi")).toString().toInt(&ok);
    if (!ok) {
        return;
    }
    const int page = controller_->originalImageToVirtual(image);
    if (onJump) {
        onJump(controller_->isLandscape() ? page / 2 : page);
    }
}

void ComicNavigationPanel::deleteBookmark(int row)
{
    if (!controller_ || row < 0 || row >= controller_->bookmarks.size()) {
        return;
    }
    const QString key = controller_->bookmarks[row].value(QStringLiteral("bookmark_cfi")).toString();
    launchShown(controller_->removeBookmark(key, controller_->book.bookId), QStringLiteral("comic bookmark"));
}
