#pragma once

#include "app/ui/library/library_pages.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The book information editor: name, author and description, written to the book's
// row on "Save". An empty name is refused. A remote book's opener hands in its own save
// action instead, which stores the three texts and answers whether it did; the sheet
// closes only on true, so a failed save can be tried again with the typed values.
class EditBookInfoPage : public QWidget {
    Q_OBJECT
public:
    using SaveAction = BookInfoEditRequest::SaveAction;

    EditBookInfoPage(qint64 bookId, QString name, QString author, QString description, QWidget* parent = nullptr);
    EditBookInfoPage(QString name, QString author, QString description, SaveAction saveAction, QWidget* parent = nullptr);

    // The editor a request asks for (LibraryPages' builder).
    static EditBookInfoPage* fromRequest(const BookInfoEditRequest& request);

    QCoro::Task<> save();

signals:
    void saved();

private:
    qint64 bookId_;
    SaveAction saveAction_;
    bool saving_ = false;
    QLineEdit* name_;
    QLineEdit* author_;
    QPlainTextEdit* description_;
    QLabel* error_;
};
