#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The book information editor: name, author and description, written to the book's
// row on "Save". An empty name is refused.
class EditBookInfoPage : public QWidget {
    Q_OBJECT
public:
    EditBookInfoPage(qint64 bookId, QString name, QString author, QString description, QWidget* parent = nullptr);

    QCoro::Task<> save();

signals:
    void saved();

private:
    qint64 bookId_;
    QLineEdit* name_;
    QLineEdit* author_;
    QPlainTextEdit* description_;
    QLabel* error_;
};
