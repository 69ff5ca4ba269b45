#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ComicReadPageController;
class ComicTocGrid;
class ImageTocPanel;
class QListWidget;
class QStackedWidget;
class QTabWidget;
struct ComicTocNode;
struct ImageTocNode;

// The comic reader's navigation sheet content: the image contents panel with the
// thumbnail grid of the comic, opened at the page being read, and a bookmark tab that
// follows the controller. Choosing an entry asks the page to jump there; the bookmark tab
// deletes rows too.
class ComicNavigationPanel : public QWidget {
    Q_OBJECT
public:
    explicit ComicNavigationPanel(ComicReadPageController* controller, QWidget* parent = nullptr);

    // A pager page to show (a spread index in two-page view).
    std::function<void(int page)> onJump;

    QTabWidget* tabs() const;
    ImageTocPanel* contentsPanel() const { return contents_; }
    // The thumbnail grid the contents tab shows now (it is rebuilt when the mode changes).
    ComicTocGrid* grid() const;
    QListWidget* bookmarkList() const { return bookmarks_; }
    // Shown instead of the list while the book has no bookmark.
    QWidget* emptyBookmarks() const { return empty_; }

    // What choosing the image of the contents does, and choosing bookmark row k.
    void selectImage(int sourceImage);
    void selectBookmark(int row);
    void deleteBookmark(int row);

    // The comic's contents tree as the thumbnail grid reads it.
    static ImageTocNode toImageTocNode(const ComicTocNode& root);

private:
    QWidget* buildGrid(bool showAllPages, double thumbnailWidth);
    void fillBookmarks();

    QPointer<ComicReadPageController> controller_;
    ImageTocPanel* contents_ = nullptr;
    QStackedWidget* bookmarkStack_ = nullptr;
    QListWidget* bookmarks_ = nullptr;
    QWidget* empty_ = nullptr;
};
