#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ComicReadPageController;
class QListWidget;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

// The comic reader's navigation sheet content: a contents tab (the contents tree, or what
// the page's catalogue builder makes) and a bookmark tab that follows the controller.
// Choosing an entry asks the page to jump there; the bookmark tab deletes rows too.
class ComicNavigationPanel : public QWidget {
    Q_OBJECT
public:
    ComicNavigationPanel(ComicReadPageController* controller,
                         std::function<QWidget*(ComicReadPageController*, QWidget*)> catalogueBuilder = {},
                         QWidget* parent = nullptr);

    // A pager page to show (a spread index in two-page view).
    std::function<void(int page)> onJump;

    QTabWidget* tabs() const { return tabs_; }
    QTreeWidget* contentsTree() const { return tree_; }
    QListWidget* bookmarkList() const { return bookmarks_; }
    // Shown instead of the list while the book has no bookmark.
    QWidget* emptyBookmarks() const { return empty_; }

    // What choosing the image of the contents does, and choosing bookmark row k.
    void selectImage(int sourceImage);
    void selectBookmark(int row);
    void deleteBookmark(int row);

private:
    void fillTree();
    void fillBookmarks();

    QPointer<ComicReadPageController> controller_;
    QTabWidget* tabs_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QStackedWidget* bookmarkStack_ = nullptr;
    QListWidget* bookmarks_ = nullptr;
    QWidget* empty_ = nullptr;
};
