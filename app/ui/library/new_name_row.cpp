/*
 * Lays out a name field and its button with a hidden error line beneath, and turns a click or
 * Return into one signal. It doesn't judge the name: the receiver of submitted reads name(), then
 * calls showError or reset.
 */
#include "app/ui/library/new_name_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NewNameRow::NewNameRow(const QString& prefix, const QString& hint, const QString& buttonText, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit), error_(new QLabel)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    field_->setObjectName(prefix + QStringLiteral("NewName"));
    field_->setPlaceholderText(hint);
    field_->setMaxLength(200);
    auto* button = new QPushButton(buttonText);
    button->setObjectName(prefix + QStringLiteral("Create"));
    row->addWidget(field_, 1);
    row->addWidget(button);
    column->addLayout(row);
    error_->setObjectName(prefix + QStringLiteral("Error"));
    // A reason may quote the typed name; as plain text, any markup in it is shown literally.
    error_->setTextFormat(Qt::PlainText);
    error_->hide();
    column->addWidget(error_);
    connect(button, &QPushButton::clicked, this, &NewNameRow::submitted);
    connect(field_, &QLineEdit::returnPressed, this, &NewNameRow::submitted);
}

QString NewNameRow::name() const
{
    // A name of spaces alone comes back empty, which the caller has to handle.
    return field_->text().trimmed();
}

void NewNameRow::showError(const QString& reason)
{
    error_->setText(reason);
    error_->show();
}

void NewNameRow::reset()
{
    field_->clear();
    error_->hide();
}
