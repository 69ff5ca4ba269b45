#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class CategoryBookPage;
class QSplitter;
class StreamBookController;
class TagBookPageController;
class TagPage;

// The categories page for tags: on a large window the tag list, a divider and the selected
// tag's books; on a small one the tag list alone. The list's width is kept in
// "tagSplitWidth" (320 to 500) and saved when a drag ends.
class TagBookPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double minListWidth = 320;
    static constexpr double maxListWidth = 500;

    // `stream`: the stream library a mount's tags and their books are shown through.
    TagBookPage(TagBookPageController& tags, bool large, StreamBookController* stream = nullptr, QWidget* parent = nullptr);

    // Hands `stream` to the tag list and the books beside it, once the application has it.
    void attachStream(StreamBookController* stream);

    // A stored width as used: 320 when it is no number, else within 320..500.
    static double parseSplitWidth(const QString& text);
    // The width as stored: the nearest integer, halves away from zero.
    static QString splitWidthText(double width);

    QSplitter* splitter() const { return split_; }
    double listWidth() const { return width_; }
    bool isWidthLoaded() const { return widthLoaded_; }
    // What a finished drag does: the list's width clamped, then stored.
    void setListWidth(double width);
    QCoro::Task<> saveWidth();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> loadSavedWidth();
    void applyWidth();

    QPointer<TagBookPageController> tags_;
    TagPage* list_ = nullptr;
    CategoryBookPage* books_ = nullptr;
    QSplitter* split_ = nullptr;
    double width_ = minListWidth;
    bool widthLoaded_ = false;
};
