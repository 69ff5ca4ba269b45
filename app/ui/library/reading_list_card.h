#pragma once

#include "app/page_controller/reading_lists_controller.h"

#include <QWidget>

#include <functional>

class CoverImageCache;

// The card of one reading list: the covers of its first books fanned out, its name and
// its book count. A click runs the tap action.
class ReadingListCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 168;
    static constexpr int fannedCovers = 3;

    static ReadingListCard* forList(QString documentsPath, ReadingList list, std::function<void()> onTap,
                                    ReadingListScope scope, QWidget* parent = nullptr);

    const ReadingList& list() const { return list_; }
    const ReadingListScope& scope() const { return scope_; }
    // The count line: "3 Books".
    QString countText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ReadingListCard(QString documentsPath, ReadingList list, std::function<void()> onTap, ReadingListScope scope,
                    QWidget* parent);

    QString documentsPath_;
    ReadingList list_;
    std::function<void()> onTap_;
    ReadingListScope scope_;
    CoverImageCache* covers_;
};
