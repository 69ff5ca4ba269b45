#pragma once

#include "app/model/book_detail_note.h"

#include <QWidget>

#include <functional>

// The card of one note: the highlighted text, the chapter and position, and the note.
// Collapsed, the two texts end after 3 lines with an ellipsis; expanded they show whole.
class BookNoteCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int collapsedLines = 3;

    BookNoteCard(BookDetailNote note, std::function<void()> onTap, bool expanded, QWidget* parent = nullptr);

    const BookDetailNote& note() const { return note_; }
    // The lines a text takes in a width, at most `maxLines` (0: all), the last one cut
    // with an ellipsis when the text goes on.
    static QStringList layoutLines(const QString& text, const QFont& font, int width, int maxLines);
    // The texts as drawn at the card's width.
    QStringList highlightLines() const;
    QStringList noteLines() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont highlightFont() const;
    QFont chapterFont() const;
    QFont noteFont() const;
    int textWidth(int width) const;

    BookDetailNote note_;
    std::function<void()> onTap_;
    bool expanded_;
};
