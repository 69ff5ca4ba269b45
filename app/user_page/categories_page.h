#pragma once

#include <QPointer>
#include <QWidget>

class ReadingListsController;

// The shell's second page. With reading lists shown: the list grid and, in a large window,
// the selected list's books beside it; with tags, the tag book page the same way.
class CategoriesPage : public QWidget {
    Q_OBJECT
public:
    explicit CategoriesPage(QWidget* parent = nullptr);

    // Finds the reading lists controller once start-up has registered it.
    void attachControllers();
    // "lists", "split" (lists and books), "tags" or "tagSplit" (tags and books).
    QString mode() const { return mode_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QPointer<ReadingListsController> lists_;
    QWidget* content_ = nullptr;
    QString mode_;
};
