/*
 * Shows a form with name, author and description and stores the texts when the button is clicked.
 * The click runs save(), which takes one of two ways: a page built with a save action hands it the
 * texts, while a page built with a book id writes them through updateData. Both ways end in the
 * saved signal on success, and fromRequest ties that signal to the callback of whoever asked for
 * the editor.
 */
#include "app/user_page/edit_book_info_page.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/shown_task.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

EditBookInfoPage::EditBookInfoPage(qint64 bookId, QString name, QString author, QString description, QWidget* parent)
    : QWidget(parent), bookId_(bookId), name_(new QLineEdit(name)), author_(new QLineEdit(author)),
      description_(new QPlainTextEdit(description)), error_(new QLabel)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("editBookInfoPage"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_->setObjectName(QStringLiteral("editBookName"));
    name_->setPlaceholderText(s.inputBookHint());
    author_->setObjectName(QStringLiteral("editBookAuthor"));
    author_->setPlaceholderText(s.inputAuthorHint());
    description_->setObjectName(QStringLiteral("editBookDescribe"));
    description_->setPlaceholderText(s.inputDescribeHint());
    form->addRow(s.bookName(), name_);
    form->addRow(s.authorName(), author_);
    form->addRow(s.describe(), description_);
    layout->addLayout(form, 1);
    error_->setObjectName(QStringLiteral("editBookError"));
    error_->setTextFormat(Qt::PlainText);
    error_->hide();
    layout->addWidget(error_);
    auto* saveButton = new QPushButton(s.save());
    saveButton->setObjectName(QStringLiteral("editBookSave"));
    connect(saveButton, &QPushButton::clicked, this, [this]() { launchShown(save(), QStringLiteral("edit book")); });
    layout->addWidget(saveButton);
}

// Builds the same form through the other constructor with book id 0. The id goes unused as long as
// the action is set, because save() then returns before it reaches updateData.
EditBookInfoPage::EditBookInfoPage(QString name, QString author, QString description, SaveAction saveAction, QWidget* parent)
    : EditBookInfoPage(0, std::move(name), std::move(author), std::move(description), parent)
{
    saveAction_ = std::move(saveAction);
}

EditBookInfoPage* EditBookInfoPage::fromRequest(const BookInfoEditRequest& request)
{
    // Whether request.save is set decides how the page stores. The page is made without a parent,
    // so the caller has to take ownership of it.
    auto* page = request.save ? new EditBookInfoPage(request.name, request.author, request.description, request.save)
                              : new EditBookInfoPage(request.bookId, request.name, request.author, request.description);
    if (request.saved) {
        connect(page, &EditBookInfoPage::saved, page, request.saved);
    }
    return page;
}

QCoro::Task<> EditBookInfoPage::save()
{
    // The page can be destroyed while a store is awaited, so members are touched afterwards only
    // when this pointer is still set.
    QPointer<EditBookInfoPage> self(this);
    const QString name = name_->text().trimmed();
    // The name is trimmed first, so one made of spaces alone is refused as well.
    if (name.isEmpty()) {
        error_->setText(S::texts().emptyIsNotAllowed());
        error_->show();
        co_return;
    }
    if (saveAction_) {
        // A second click while the action still runs ends here, so one edit is not stored twice.
        if (saving_) {
            co_return;
        }
        saving_ = true;
        error_->hide();
        QCoro::Task<bool> storing = saveAction_(name, author_->text().trimmed(), description_->toPlainText());
        bool stored = false;
        try {
            stored = co_await std::move(storing);
        } catch (...) {
            // The flag is cleared before the error goes on to the caller; left set, it would block
            // further saves on this page.
            if (self) {
                self->saving_ = false;
            }
            throw;
        }
        if (!self) {
            co_return;
        }
        saving_ = false;
        // The action has shown its own failure; the typed values stay for another try.
        if (stored) {
            emit saved();
        }
        co_return;
    }
    QVariantMap change{{QStringLiteral("name"), name},
                       {QStringLiteral("author"), author_->text().trimmed()},
                       {QStringLiteral("describe"), description_->toPlainText()}};
    co_await DatabaseControllerLocalLibraryOperations::updateData(bookId_, change);
    if (self) {
        emit saved();
    }
}
