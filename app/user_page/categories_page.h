#pragma once

#include <QPointer>
#include <QWidget>

class ReadingListsController;
class StreamBookController;
class TagBookPage;

// The shell's second page. With reading lists shown: the list grid and, in a large window,
// the selected list's books beside it; with tags, the tag book page the same way.
class CategoriesPage : public QWidget {
    Q_OBJECT
public:
    explicit CategoriesPage(QWidget* parent = nullptr);

    // Finds the reading lists controller once start-up has registered it.
    void attachControllers();
    // The stream library a mount's tags and their books are shown through, once it exists.
    void attachStream(StreamBookController* stream);
    // "lists", "split" (lists and books), "tags" or "tagSplit" (tags and books).
    QString mode() const { return mode_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QPointer<ReadingListsController> lists_;
    QPointer<StreamBookController> stream_;
    QWidget* content_ = nullptr;
    QPointer<TagBookPage> tagBooks_; // the content while tags show
    QString mode_;
};
