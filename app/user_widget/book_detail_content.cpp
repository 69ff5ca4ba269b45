/*
 * Lays out a book's details in one column: the description, then a horizontal list of note cards,
 * the review and the tags, the last three only when present. The constructor builds it all once
 * from the Input, and addSection() places each body under its title, with a divider where asked.
 * The note cards are remembered so that resizeEvent() can fit them to the width.
 */
#include "app/user_widget/book_detail_content.h"

#include "app/generated/l10n.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/user_widget/book_note_card.h"
#include "app/user_widget/desktop_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kDetailNoteListHeight = 220;
constexpr int kDetailNoteGap = 12;

QLabel* detailBodyText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Shows text with tags or angle brackets literally instead of rendering it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    label->setText(text);
    QPalette palette = label->palette();
    const ColorScheme scheme = DesktopTheme::of(parent);
    palette.setColor(QPalette::WindowText, DesktopTheme::withOpacity(scheme.onSurface(), 0.72));
    label->setPalette(palette);
    return label;
}

// A title that runs an action when clicked.
class DetailSectionTitle : public QWidget {
public:
    DetailSectionTitle(const QString& text, std::function<void()> action, QWidget* parent)
        : QWidget(parent), action_(std::move(action))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(text, this);
        QFont font = label->font();
        font.setPixelSize(21);
        font.setBold(true);
        label->setFont(font);
        row->addWidget(label);
        // The action alone decides how the title looks: without one it has no chevron, no hand
        // cursor and no object name.
        if (action_) {
            setObjectName(QStringLiteral("book-notes-title"));
            setCursor(Qt::PointingHandCursor);
            auto* chevron = new QLabel(QStringLiteral("›"), this);
            chevron->setFont(font);
            row->addWidget(chevron);
        }
        row->addStretch();
    }

protected:
    // Without an action the press is left unaccepted, so Qt offers it to the parent widget.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(bool(action_)); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the title is ignored, so dragging off it cancels the click.
        if (action_ && rect().contains(event->position().toPoint())) {
            action_();
        }
    }

private:
    std::function<void()> action_;
};

} // namespace

BookDetailContent::BookDetailContent(Input input, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bookDetailContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const S& s = S::texts();
    addSection(s.describe(), detailBodyText(input.description, this), false);
    if (!input.notes.isEmpty()) {
        QList<QWidget*> cards;
        const int count = std::min<int>(shownNotes, int(input.notes.size()));
        for (int i = 0; i < count; ++i) {
            const BookDetailNote note = input.notes.at(i);
            // The callback and the note are copied into the lambda, because `input` is gone once
            // the constructor returns. Without a showNote callback a click does nothing.
            auto* card = new BookNoteCard(note, [show = input.showNote, note]() {
                if (show) {
                    show(note);
                }
            }, false);
            // A starting width of int(0.9 * 360) = 324, used until the first resizeEvent() sets
            // one from the real width.
            card->setFixedWidth(noteCardWidth(360));
            cards.append(card);
        }
        noteCards_ = cards;
        // The desktop has no text scale of its own: the list keeps its base height.
        const int height = kDetailNoteListHeight;
        auto* list = new DesktopHorizontalList(cards, height, kDetailNoteGap, QMargins(), this);
        list->setObjectName(QStringLiteral("bookDetailNotes"));
        for (QWidget* card : cards) {
            card->setFixedHeight(height);
        }
        // The empty lambda still counts as an action, so this title keeps its chevron and hand
        // cursor even when there is no callback to show all notes.
        addSection(s.note(), list, true, input.showAllNotes ? input.showAllNotes : std::function<void()>([]() {}));
    }
    // A review of nothing but white space is treated like none, so no title stands over an empty
    // body.
    if (input.review && !input.review->trimmed().isEmpty()) {
        addSection(s.review(), detailBodyText(*input.review, this), true);
    }
    if (input.tagsSection) {
        addSection(s.label(), input.tagsSection, true);
    }
    column->addStretch();
}

int BookDetailContent::noteCardWidth(int availableWidth)
{
    // Nine tenths of the width, capped at 360: 300 gives 270, while 400 and anything wider give
    // 360. Below the cap this leaves room for the next card to show.
    return std::min(int(0.9 * availableWidth), 360);
}

void BookDetailContent::addSection(const QString& title, QWidget* body, bool divided, std::function<void()> titleAction)
{
    // The cast relies on the constructor having installed a QVBoxLayout before its first call
    // here.
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (divided) {
        column->addSpacing(12);
        auto* line = new QFrame(this);
        line->setObjectName(QStringLiteral("bookDetailDivider"));
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, DesktopTheme::withOpacity(DesktopTheme::of(this).onSurface(), 0.12));
        line->setPalette(palette);
        column->addWidget(line);
        column->addSpacing(12);
    }
    column->addWidget(new DetailSectionTitle(title, std::move(titleAction), this));
    // The tags section is made by the caller; from here on this widget is its parent and deletes
    // it.
    body->setParent(this);
    column->addWidget(body);
    titles_.append(title);
}

void BookDetailContent::resizeEvent(QResizeEvent* event)
{
    // width() is already the new one here. Without notes the list is empty and nothing happens.
    for (QWidget* card : noteCards_) {
        card->setFixedWidth(noteCardWidth(width()));
    }
    QWidget::resizeEvent(event);
}
