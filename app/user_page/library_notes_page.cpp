/*
 * Shows a two-pane page: books with notes on the left, the notes of the selected book on the
 * right. The controller holds the selection, queries, lists and errors; clicks and typing go to
 * it, and its changed signal runs refresh, which builds both bodies anew but keeps the two search
 * boxes. A tapped note goes through showNote, which opens a sheet, then the book if the reader
 * asks to jump, and afterwards loads the lists again. Work that outlives an await or a click
 * reaches the page through a QPointer, because the page may be gone by then.
 */
#include "app/user_page/library_notes_page.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/page_controller/library_notes_controller.h"
#include "app/page_controller/library_note_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/background_task.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The label has no parent until a layout adopts it. Wrapping is on by default, and callers that
// need a single line turn it off. The muted colour is a style sheet, so a caller that sets its own
// sheet replaces it.
QLabel* notesText(const QString& text, int pixelSize, QFont::Weight weight = QFont::Normal, bool muted = false)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setWordWrap(true);
    if (muted) {
        label->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    }
    return label;
}

QLabel* notesHeadingTitle(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(30);
    font.setBold(true);
    label->setFont(font);
    // An explicit minimum overrides the label's size hint, so a long book title can be squeezed by
    // the layout instead of forcing the pane to be as wide as the text.
    label->setMinimumWidth(40);
    return label;
}

// 56 x 80, rounded, cropped to fill; the placeholder cover when the file cannot be read.
class NoteBookCover : public QWidget {
public:
    NoteBookCover(std::optional<QString> path, qint64 id) : path_(std::move(path))
    {
        setFixedSize(56, 80);
        const QImage image = path_ ? QImage(*path_) : QImage();
        // A missing path and an unreadable file both give a null image and end at the default
        // cover. The object name tells which case it was, so it tests the book's own image and not
        // image_.
        image_ = image.isNull() ? QImage(CoverImageCache::defaultCoverPath()) : image;
        setObjectName(image.isNull() ? QStringLiteral("notes-cover-placeholder-%1").arg(id) : QStringLiteral("notes-cover-%1").arg(id));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 4, 4);
        painter.setClipPath(clip);
        // Reached when even the default cover fails to load; returning here also keeps the zero
        // size of a null image out of the divisions below.
        if (image_.isNull()) {
            painter.fillRect(rect(), QColor(0x88, 0x88, 0x88));
            return;
        }
        // The larger ratio fills the box and the overhang is cut evenly from both sides. A 600 x
        // 900 image gives max(56/600, 80/900) = 0.0933, so about 600 x 857 of it is shown and some
        // 21 pixels are lost at the top and at the bottom.
        const double scale = std::max(double(width()) / image_.width(), double(height()) / image_.height());
        const QSizeF shown(width() / scale, height() / scale);
        painter.drawImage(QRectF(rect()), image_,
                          QRectF((image_.width() - shown.width()) / 2, (image_.height() - shown.height()) / 2, shown.width(),
                                 shown.height()));
    }

private:
    std::optional<QString> path_;
    QImage image_;
};

// A card that runs its action on a click.
class NotesTapCard : public QFrame {
public:
    explicit NotesTapCard(std::function<void()> onTap) : onTap_(std::move(onTap)) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must still be inside the card, so dragging off before letting go cancels the
        // tap. An empty action is allowed and does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            onTap_();
        }
    }

private:
    std::function<void()> onTap_;
};

QCoro::Task<bool> showLibraryNoteSheet(QPointer<QWidget> context, BookDetailNote note)
{
    // The sheet gets a factory instead of a finished widget, and the factory owns a copy of the
    // note, so it does not depend on this function's parameter when it is called.
    const std::function<BookNoteDetails*()> make = [note]() { return new BookNoteDetails(note); };
    const bool jumped = co_await LibrarySheetFrame::showUntil(context, S::texts().note(), 0.75, make, &BookNoteDetails::jump);
    co_return jumped;
}

} // namespace

// --- BookNotesList ---

BookNotesList::BookNotesList(QList<BookDetailNote> notes, std::function<void(const BookDetailNote&)> onTap,
                             std::optional<QMargins> insets, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bookNotesList"));
    setMaximumWidth(720);
    auto* layout = new QVBoxLayout(this);
    // Without given insets the list has only a 16 pixel margin below; the page relies on this and
    // adds its side margins in its own holder.
    layout->setContentsMargins(insets.value_or(QMargins(0, 0, 0, 16)));
    layout->setSpacing(10);
    const ColorScheme scheme = DesktopTheme::of(this);
    for (const BookDetailNote& note : notes) {
        // Both the callback and the note are copied into the card, since the constructor's
        // parameters are gone by the time a click arrives.
        auto* card = new NotesTapCard([onTap, note]() {
            if (onTap) {
                onTap(note);
            }
        });
        card->setObjectName(QStringLiteral("book-note-%1").arg(note.annotationId));
        // The selector names this one card. QLabel is itself a QFrame, so a plain QFrame rule
        // would also paint the background and rounding onto the labels inside. The object name has
        // to be set before this, as the selector is built from it.
        card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                                .arg(card->objectName(),
                                     DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerLow"), QStringLiteral("surface")))));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(6);
        column->addWidget(notesText(note.description, 16, QFont::DemiBold));
        auto* chapter = notesText(note.chapterLine(), 12, QFont::Normal, true);
        chapter->setWordWrap(false);
        column->addWidget(chapter);
        // A note of nothing but spaces counts as none, so the card ends with the chapter line.
        if (!note.note.trimmed().isEmpty()) {
            column->addWidget(notesText(note.note, 14, QFont::Normal, true));
        }
        layout->addWidget(card);
    }
    layout->addStretch();
}

// --- BookNoteDetails ---

BookNoteDetails::BookNoteDetails(BookDetailNote note, QWidget* parent) : QWidget(parent), note_(std::move(note))
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("bookNoteDetails"));
    setMaximumWidth(720);
    auto* layout = new QVBoxLayout(this);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setSpacing(10);
    // From here on the member is read, not the parameter, which was moved from in the initialiser
    // list.
    column->addWidget(notesText(note_.chapterLine(), 13, QFont::Normal, true));
    column->addWidget(notesText(s.bookNoteExcerpt(), 17, QFont::DemiBold));
    QLabel* passage = notesText(note_.description, 16);
    passage->setObjectName(QStringLiteral("book-note-passage"));
    passage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(passage);
    // The divider, heading and text come as a group: a highlight without a written note shows its
    // passage alone.
    if (!note_.note.trimmed().isEmpty()) {
        auto* divider = new QFrame;
        divider->setObjectName(QStringLiteral("book-note-divider"));
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        QLabel* heading = notesText(s.note(), 17, QFont::DemiBold);
        heading->setObjectName(QStringLiteral("book-note-heading"));
        column->addWidget(heading);
        QLabel* text = notesText(note_.note, 15, QFont::Normal, true);
        text->setObjectName(QStringLiteral("book-note-text"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    }
    column->addStretch();
    area->setWidget(inner);
    // The button is added to the outer layout and not to the scrolled column, so it stays in view
    // however long the note is.
    layout->addWidget(area, 1);
    auto* jumpButton = new QPushButton(QStringLiteral("📖  ") + s.bookNoteJump());
    jumpButton->setObjectName(QStringLiteral("book-note-jump"));
    jumpButton->setMinimumHeight(44);
    // This widget opens nothing itself. The click is passed on as jump, the same member
    // showLibraryNoteSheet hands to the sheet, and showNote does the opening.
    connect(jumpButton, &QPushButton::clicked, this, &BookNoteDetails::jump);
    layout->addWidget(jumpButton);
}

// --- LibraryNotesPage ---

LibraryNotesPage::LibraryNotesPage(QString documentsPath, std::optional<CloudMount> mount, bool privacyMode, QWidget* parent)
    : QWidget(parent), documentsPath_(std::move(documentsPath)), mount_(privacyMode ? std::nullopt : std::move(mount)),
      privacyMode_(privacyMode), bookColumn_(new QWidget), notePane_(new QWidget), booksArea_(new QScrollArea)
{
    setObjectName(QStringLiteral("libraryNotesPage"));
    // The controller takes a numeric mount id. An id such as "12" becomes 12, while one that does
    // not parse as a number leaves this empty, just as having no mount does. In privacy mode
    // mount_ was already emptied in the initialiser list.
    std::optional<qint64> mountId;
    if (mount_) {
        bool ok = false;
        const qint64 id = mount_->id.toLongLong(&ok);
        if (ok) {
            mountId = id;
        }
    }
    controller_ = new LibraryNotesController(privacyMode_, mountId, this);
    const S& s = S::texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* splitHolder = new QWidget;
    splitHolder->setObjectName(QStringLiteral("library-notes-split"));
    outer->addWidget(splitHolder);
    auto* split = new QHBoxLayout(splitHolder);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    // The book column.
    bookColumn_->setObjectName(QStringLiteral("library-notes-books"));
    auto* books = new QVBoxLayout(bookColumn_);
    books->setContentsMargins(0, 0, 0, 0);
    QPointer<LibraryNotesPage> self(this);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("notes-back"));
    back->setText(QStringLiteral("←"));
    back->setToolTip(s.goBack());
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [self]() {
        PageNavigator* navigator = ReaderBookRoute::navigator();
        // Pops only while this page is on top, so a second click after it has left does not close
        // the page beneath.
        if (self && navigator && navigator->topPage() == self) {
            navigator->pop();
        }
    });
    QLabel* title = notesHeadingTitle(s.notesManagement());
    title->setObjectName(QStringLiteral("notes-title"));
    books->addWidget(new DesktopPageCommandBar(title, back));
    CapsuleSearchBox::Options bookOptions;
    bookOptions.hint = s.searchHint();
    bookOptions.padding = QMargins(16, 0, 16, 8);
    bookOptions.onChanged = [self](const QString& text) {
        if (self) {
            self->controller_->searchBooks(text);
        }
    };
    // The callbacks are built before bookSearch_ is assigned. That works because they look it up
    // through self when they run, not when they are created.
    bookOptions.onCleared = [self]() {
        if (self) {
            self->bookSearch_->field()->clear();
            self->controller_->searchBooks(QString());
        }
    };
    bookSearch_ = new CapsuleSearchBox(bookOptions);
    bookSearch_->setObjectName(QStringLiteral("notes-book-search"));
    books->addWidget(bookSearch_);
    booksArea_->setObjectName(QStringLiteral("notes-book-list"));
    booksArea_->setWidgetResizable(true);
    booksArea_->setFrameShape(QFrame::NoFrame);
    books->addWidget(booksArea_, 1);
    split->addWidget(bookColumn_);

    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("library-notes-divider"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(DesktopTheme::css(DesktopTheme::of(this).role(QStringLiteral("outline")))));
    split->addWidget(divider);

    // The note pane.
    notePane_->setObjectName(QStringLiteral("library-notes-pane"));
    noteLayout_ = new QVBoxLayout(notePane_);
    noteLayout_->setContentsMargins(0, 0, 0, 0);
    CapsuleSearchBox::Options noteOptions;
    noteOptions.hint = s.notesSearchHint();
    noteOptions.padding = QMargins(16, 0, 16, 8);
    noteOptions.onChanged = [self](const QString& text) {
        if (self) {
            self->controller_->searchNotes(text);
        }
    };
    noteOptions.onCleared = [self]() {
        if (self) {
            self->noteSearch_->field()->clear();
            self->controller_->searchNotes(QString());
        }
    };
    // The box is not put into the layout here; refresh places it between the heading and the body
    // once a book is selected.
    noteSearch_ = new CapsuleSearchBox(noteOptions);
    noteSearch_->setObjectName(QStringLiteral("notes-text-search"));
    split->addWidget(notePane_, 1);

    // showNote calls whatever this member holds and needs only a bool back: true to jump to the
    // note, false to stay.
    noteSheet_ = showLibraryNoteSheet;
    connect(controller_, &LibraryNotesController::changed, this, &LibraryNotesPage::refresh);
    // Builds the first content from the controller's initial state. Loading itself waits for the
    // first showEvent.
    refresh();
}

LibraryNotesPage::~LibraryNotesPage()
{
    // Runs in the destructor's body, while the page's members still exist; QWidget deletes the
    // remaining child widgets only after that.
    controller_->close();
}

int LibraryNotesPage::bookColumnWidth(int width)
{
    // Two fifths of the page up to a cap: a width of 800 gives 320, and from 900 upwards it stays
    // at 360.
    return std::min(360, int(width * 0.4));
}

void LibraryNotesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, so the flag keeps a hide and show
    // from starting another load.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        launchDetached(controller_->load(), QStringLiteral("notes"));
    }
}

void LibraryNotesPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The column's width is fixed anew at each resize, and the note pane takes what is left
    // through its stretch factor.
    bookColumn_->setFixedWidth(bookColumnWidth(width()));
}

QWidget* LibraryNotesPage::errorView(const QString& failure, std::function<void()> retry)
{
    const S& s = S::texts();
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("notes-error"));
    auto* layout = new QVBoxLayout(holder);
    layout->addStretch();
    QLabel* text = notesText(s.loadFailed() + QStringLiteral(": ") + failure, 14);
    text->setObjectName(QStringLiteral("notes-error-text"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addSpacing(16);
    auto* button = new QPushButton(QStringLiteral("↻  ") + s.retry());
    button->setObjectName(QStringLiteral("notes-retry"));
    button->setFlat(true);
    // The holder is the connection's context, so the retry action is dropped together with the
    // error view when refresh replaces it.
    connect(button, &QPushButton::clicked, holder, std::move(retry));
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    return holder;
}

QWidget* LibraryNotesPage::bookItem(const LibraryNoteBook& book)
{
    const S& s = S::texts();
    // Compared by id, because the selected book and the list entry are separate values and may
    // differ in other fields, such as the note count, after a reload.
    const bool selected = controller_->selectedBook() && controller_->selectedBook()->id == book.id;
    const ColorScheme scheme = DesktopTheme::of(this);
    QPointer<LibraryNotesPage> self(this);
    auto* card = new NotesTapCard([self, book]() {
        if (self) {
            launchDetached(self->selectBook(book), QStringLiteral("notes"));
        }
    });
    card->setObjectName(QStringLiteral("notes-book-%1").arg(book.id));
    // Tells assistive technology about the selection, which is otherwise shown by colour alone.
    card->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    card->setProperty("selected", selected);
    const QColor border = DesktopTheme::withOpacity(selected ? scheme.primary() : scheme.role(QStringLiteral("outline")), selected ? 0.45 : 0.55);
    const QColor fill = selected ? scheme.role(QStringLiteral("primaryContainer"))
                                 : DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerLow"), QStringLiteral("surface"));
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                            .arg(card->objectName(), DesktopTheme::css(fill), DesktopTheme::css(border)));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(new NoteBookCover(controller_->coverPath(book, documentsPath_), book.id));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* name = notesText(book.name, 16, QFont::DemiBold);
    // Limits a wrapped title to two lines: with a line spacing of 19 the label is at most 40
    // pixels high, and a longer title is cut off.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(name);
    if (!book.author.trimmed().isEmpty()) {
        QLabel* author = notesText(Book::shownAuthor(book.author), 13);
        author->setWordWrap(false);
        texts->addWidget(author);
    }
    QLabel* count = notesText(QStringLiteral("💬 ") + s.notesCount(book.noteCount), 12);
    if (selected) {
        count->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(scheme.primary())));
    }
    texts->addWidget(count);
    texts->addStretch();
    row->addLayout(texts, 1);
    QLabel* chevron = notesText(QStringLiteral("›"), 20);
    if (selected) {
        chevron->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(scheme.primary())));
    }
    row->addWidget(chevron);
    return card;
}

QWidget* LibraryNotesPage::buildBooksBody()
{
    const S& s = S::texts();
    QPointer<LibraryNotesPage> self(this);
    // The order matters: a running load wins over an error, and an error over an empty list, so
    // neither a failure nor a load in progress is shown as "no notes".
    if (controller_->booksLoading()) {
        return EmptyListState::busyIndicator();
    }
    if (controller_->booksError()) {
        return errorView(*controller_->booksError(), [self]() {
            if (self) {
                launchDetached(self->reload(), QStringLiteral("notes"));
            }
        });
    }
    const QList<LibraryNoteBook> books = controller_->visibleBooks();
    if (books.isEmpty()) {
        // A query of only spaces does not count as a search, so the text then says that there are
        // no notes and not that nothing was found.
        const bool searching = !controller_->bookQuery().trimmed().isEmpty();
        auto* empty = new EmptyListState(QIcon(), searching ? s.noSearchResult() : s.notesEmpty(), false);
        empty->setObjectName(QStringLiteral("notes-books-empty"));
        return empty;
    }
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(12, 4, 12, 12);
    layout->setSpacing(8);
    for (const LibraryNoteBook& book : books) {
        layout->addWidget(bookItem(book));
    }
    layout->addStretch();
    return list;
}

QWidget* LibraryNotesPage::buildNotesBody()
{
    const S& s = S::texts();
    QPointer<LibraryNotesPage> self(this);
    if (controller_->notesLoading()) {
        return EmptyListState::busyIndicator();
    }
    if (controller_->notesError()) {
        return errorView(*controller_->notesError(), [self]() {
            // The selection is read when the button is clicked, not when the view was built, and
            // without a selected book the click does nothing.
            if (self && self->controller_->selectedBook()) {
                launchDetached(self->controller_->selectBook(*self->controller_->selectedBook()), QStringLiteral("notes"));
            }
        });
    }
    const QList<BookDetailNote> notes = controller_->visibleNotes();
    if (notes.isEmpty()) {
        const bool searching = !controller_->noteQuery().trimmed().isEmpty();
        auto* empty = new EmptyListState(QIcon(), searching ? s.noSearchResult() : s.notesEmpty(), false);
        empty->setObjectName(QStringLiteral("notes-notes-empty"));
        return empty;
    }
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("notes-note-list"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(16, 0, 16, 0);
    // At most 720 wide, centred.
    centre->addStretch(1);
    // The factor of 100 against 1 on each side gives the list nearly all the width until it
    // reaches its own maximum. In a holder 1000 wide, 968 remain inside the margins, so the list
    // gets 720 and each side about 124.
    centre->addWidget(new BookNotesList(notes,
                                        [self](const BookDetailNote& note) {
                                            if (self) {
                                                launchDetached(self->showNote(note), QStringLiteral("note"));
                                            }
                                        }),
                      100);
    centre->addStretch(1);
    area->setWidget(holder);
    return area;
}

void LibraryNotesPage::refresh()
{
    const S& s = S::texts();
    // The book side.
    const int scroll = booksArea_->verticalScrollBar() ? booksArea_->verticalScrollBar()->value() : 0;
    // Taken out first because setWidget deletes the previous widget on the spot. The change may
    // come from a click on a card or retry button inside it, which must survive until its handler
    // returns; deleteLater below sees to that.
    QWidget* oldBooks = booksArea_->takeWidget();
    booksArea_->setWidget(buildBooksBody());
    if (oldBooks) {
        oldBooks->deleteLater();
    }
    // setWidget moves the area back to the top, so the earlier offset is restored. The bar clamps
    // it to its range, for instance when a search has shortened the list.
    booksArea_->verticalScrollBar()->setValue(scroll);
    // Written only when it differs: setText moves the cursor to the end, which would disturb
    // typing in the middle of a query, since each change of the query can lead back here.
    if (bookSearch_->field()->text() != controller_->bookQuery()) {
        bookSearch_->field()->setText(controller_->bookQuery());
    }
    bookSearch_->refresh();

    // The note side.
    if (noteHeading_) {
        noteLayout_->removeWidget(noteHeading_);
        noteHeading_->deleteLater();
        // Cleared because the branch without a selected book returns without making a new heading;
        // the next refresh would otherwise touch a deleted widget.
        noteHeading_ = nullptr;
    }
    if (noteBody_) {
        noteLayout_->removeWidget(noteBody_);
        noteBody_->deleteLater();
        noteBody_ = nullptr;
    }
    // The box only leaves the layout and is not rebuilt, so its text and focus survive. It is
    // added again after the new heading, which keeps the order heading, search, body.
    noteLayout_->removeWidget(noteSearch_);
    if (!controller_->selectedBook()) {
        // Leaving the layout does not make a widget invisible, so it is hidden explicitly while no
        // book is selected.
        noteSearch_->hide();
        auto* empty = new EmptyListState(QIcon(), s.notesSelectBook(), false);
        empty->setObjectName(QStringLiteral("notes-select-book"));
        noteBody_ = empty;
        noteLayout_->addWidget(noteBody_, 1);
        return;
    }
    QLabel* heading = notesHeadingTitle(controller_->selectedBook()->name);
    heading->setObjectName(QStringLiteral("notes-book-title"));
    noteHeading_ = new DesktopPageCommandBar(heading);
    noteLayout_->addWidget(noteHeading_);
    if (noteSearch_->field()->text() != controller_->noteQuery()) {
        noteSearch_->field()->setText(controller_->noteQuery());
    }
    noteSearch_->refresh();
    noteSearch_->show();
    noteLayout_->addWidget(noteSearch_);
    noteBody_ = buildNotesBody();
    noteLayout_->addWidget(noteBody_, 1);
}

QCoro::Task<> LibraryNotesPage::selectBook(LibraryNoteBook book)
{
    // A query belongs to the book it was typed for: another book starts with an empty box, while
    // tapping the selected one again keeps it.
    if (!controller_->selectedBook() || controller_->selectedBook()->id != book.id) {
        noteSearch_->field()->clear();
    }
    // The cards do not take focus on a click, so without this the keyboard would stay with the
    // search box last typed in.
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    // Nothing after this await touches the page, so no QPointer is needed here, unlike in reload
    // and showNote.
    co_await controller_->selectBook(book);
}

QCoro::Task<> LibraryNotesPage::reload()
{
    QPointer<LibraryNotesPage> self(this);
    co_await controller_->load();
    // The page may have been destroyed during the load. If a book is still selected, it is
    // selected again so that its notes are fetched as well as the book list.
    if (self && self->controller_->selectedBook()) {
        co_await self->controller_->selectBook(*self->controller_->selectedBook());
    }
}

QCoro::Task<> LibraryNotesPage::showNote(BookDetailNote note)
{
    QPointer<LibraryNotesPage> self(this);
    // Copied before the sheet opens, so the jump goes to the book the note was tapped in even if
    // the selection changes meanwhile.
    const std::optional<LibraryNoteBook> book = controller_->selectedBook();
    if (!book) {
        co_return;
    }
    const bool jumped = co_await noteSheet_(QPointer<QWidget>(this), note);
    // Ends here if the sheet was closed without a jump, or if the page went away while it was
    // open.
    if (!jumped || !self) {
        co_return;
    }
    try {
        co_await LibraryNoteOpenService::open(QPointer<QWidget>(self.data()), self->documentsPath_, book->id, self->privacyMode_,
                                              self->mount_, note);
    } catch (const std::exception& error) {
        // A failed opening is reported only if the page still exists, and it skips the reload
        // below.
        if (self) {
            showErrorDialog(S::texts().loadFailed() + QStringLiteral(": ") + userErrorText(error));
        }
        co_return;
    }
    if (self) {
        // Notes may have been edited or removed while the book was open, so both the counts and
        // the note list are loaded again.
        co_await self->reload();
    }
}
