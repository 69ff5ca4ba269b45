/*
 * Shows a title with a back button above either a list of books or a notice. setBooks fills books_
 * and the rows in the same order, so a clicked row is directly the index of its book. The click
 * goes to openBook_, which starts out as the reader's open service and can be replaced.
 */
#include "app/ui/library/book_lines_view.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "platform/page_navigator.h"

#include <QLabel>
#include <QListWidget>
#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

BookLinesView::BookLinesView(QString documentsPath, QString emptyText, QWidget* parent)
    : QWidget(parent), documentsPath_(std::move(documentsPath)), title_(new QLabel(this)),
      empty_(new QLabel(std::move(emptyText), this)), list_(new QListWidget(this))
{
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title_->setFont(bold);
    empty_->setAlignment(Qt::AlignCenter);
    // Pushed as a page of its own: the back button closes it.
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("bookLinesBack"));
    back->setText(QStringLiteral("←"));
    back->setToolTip(S::texts().goBack());
    connect(back, &QToolButton::clicked, this, [this]() {
        PageNavigator* navigator = ReaderBookRoute::navigator();
        // Only while this view is the top page, so that the button cannot close some other page.
        if (navigator && navigator->topPage() == this) {
            navigator->pop();
        }
    });
    auto* header = new QHBoxLayout;
    header->addWidget(back);
    header->addWidget(title_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(empty_, 1);
    layout->addWidget(list_, 1);
    openBook_ = [this](const Book& book) {
        launchShown(BookOpenService::openBook(QPointer<QWidget>(this), documentsPath_, book),
                       QStringLiteral("open book"));
    };
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        // row() is -1 for an item the list does not hold, and openBook_ may have been set to an
        // empty function; either way the click does nothing.
        if (row >= 0 && row < books_.size() && openBook_) {
            openBook_(books_[row]);
        }
    });
    // Shows the notice until the first real list arrives.
    setBooks({}, {});
}

void BookLinesView::setTitle(const QString& title)
{
    title_->setText(title);
}

QString BookLinesView::title() const
{
    return title_->text();
}

void BookLinesView::setBooks(QList<Book> books, const QStringList& details)
{
    books_ = std::move(books);
    list_->clear();
    for (int i = 0; i < books_.size(); ++i) {
        // value() gives an empty string past the end, so `details` may be shorter than the books:
        // three books with one detail leave the last two as bare names.
        const QString detail = details.value(i);
        list_->addItem(detail.isEmpty() ? books_[i].name : books_[i].name + QStringLiteral(" · ") + detail);
    }
    empty_->setVisible(books_.isEmpty());
    list_->setVisible(!books_.isEmpty());
}
