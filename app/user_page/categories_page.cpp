/*
 * Hosts one content widget at a time and swaps it when the mode changes. refresh() works out the
 * mode from the reading lists controller and the window size, and rebuilds only if it differs from
 * the mode on show, so repeated calls leave the widgets alone. It does nothing until
 * attachControllers() has found the lists controller, which is tried again whenever the page is
 * shown. The stream controller is kept aside and handed to each tag page built.
 */
#include "app/user_page/categories_page.h"

#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_page/reading_list_page.h"
#include "app/user_page/tag_book_page.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "platform/controller_registry.h"

#include <QSplitter>
#include <QVBoxLayout>

CategoriesPage::CategoriesPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("categoriesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void CategoriesPage::attachControllers()
{
    if (lists_) {
        return;
    }
    lists_ = ControllerRegistry::instance().tryFind<ReadingListsController>();
    if (lists_) {
        connect(lists_, &ReadingListsController::changed, this, &CategoriesPage::refresh);
    }
    // Privacy mode and the selected library change the scope; the window size the layout.
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // While no lists controller is registered, this method gets past its first check on each
        // call, so these connections must be unique or refresh() would run several times per
        // change.
        connect(main, &MainController::changed, this, &CategoriesPage::refresh, Qt::UniqueConnection);
    }
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        connect(mounts, &CloudMountController::changed, this, &CategoriesPage::refresh, Qt::UniqueConnection);
    }
    refresh();
}

void CategoriesPage::attachStream(StreamBookController* stream)
{
    // Kept even when no tag page exists: the next one built by refresh() gets it in its
    // constructor.
    stream_ = stream;
    if (tagBooks_) {
        tagBooks_->attachStream(stream);
    }
}

void CategoriesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    attachControllers();
    refresh();
}

void CategoriesPage::refresh()
{
    if (!lists_) {
        return;
    }
    // ensureScope() runs before showLists() is read, so the mode follows the current scope. With
    // lists hidden, a large window gives "tagSplit" and a small one "tags".
    lists_->ensureScope();
    const bool large = LibraryPageSettings::isLarge();
    const QString mode = !lists_->showLists() ? (large ? QStringLiteral("tagSplit") : QStringLiteral("tags"))
                                              : (large ? QStringLiteral("split") : QStringLiteral("lists"));
    if (content_ && mode == mode_) {
        return;
    }
    mode_ = mode;
    QWidget* content = nullptr;
    tagBooks_ = nullptr;
    if (mode == QLatin1String("tags") || mode == QLatin1String("tagSplit")) {
        if (auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>()) {
            tagBooks_ = new TagBookPage(*tags, mode == QLatin1String("tagSplit"), stream_);
            content = tagBooks_;
        } else {
            content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new DesktopPageCommandBar(new ClassificationTitle(*lists_)));
            column->addStretch();
        }
    } else if (mode == QLatin1String("lists")) {
        content = new ReadingListPage(*lists_);
    } else {
        auto* split = new QSplitter(Qt::Horizontal);
        split->setObjectName(QStringLiteral("readingListSplit"));
        split->setChildrenCollapsible(false);
        split->addWidget(new ReadingListPage(*lists_));
        split->addWidget(new ReadingListBooksPage(*lists_));
        // The books get the larger share; the lists' cards keep at least one column.
        split->setSizes({4000, 6000});
        content = split;
    }
    if (content_) {
        // replaceWidget() returns the old layout item, which the caller must delete; the old
        // widget itself stays alive. deleteLater() lets a handler still running inside it finish
        // first.
        delete layout()->replaceWidget(content_, content);
        content_->deleteLater();
    } else {
        layout()->addWidget(content);
    }
    content_ = content;
}
