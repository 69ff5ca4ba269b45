#pragma once

#include "app/model/book_detail_note.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The details content under the information strip: the description, the first notes,
// the review and the tags, each a titled section, divided from the one above.
class BookDetailContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownNotes = 5;

    struct Input {
        QString description;
        // Given only while ratings are in use.
        std::optional<QString> review;
        QList<BookDetailNote> notes;
        // Given only when the book has tags; the content takes it over.
        QWidget* tagsSection = nullptr;
        std::function<void()> showAllNotes;
        std::function<void(const BookDetailNote&)> showNote;
    };

    explicit BookDetailContent(Input input, QWidget* parent = nullptr);

    // The titles of the sections shown, in order.
    QStringList sectionTitles() const { return titles_; }
    // Width of one note card in an available width.
    static int noteCardWidth(int availableWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void addSection(const QString& title, QWidget* body, bool divided, std::function<void()> titleAction = {});

    QStringList titles_;
    QList<QWidget*> noteCards_;
};
