#pragma once

#include "app/user_widget/input_decoration.h"

#include <QColor>

#include <QWidget>

class QLabel;
class QLineEdit;

// A text field in the outlined decoration: the label above it once a hint fills the
// field, the explanatory line below it.
class OutlinedTextField : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedTextField(const InputDecoration& decoration, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return field_; }
    // Shows the error borders.
    void setHasError(bool hasError);
    // The line under the field, wrapped to at most `maxLines`; an error text takes its
    // place in the error colour (with the error borders) until it is cleared.
    void setSupportingText(const QString& text);
    void setErrorText(const QString& text);
    void setSupportingMaxLines(int maxLines);
    QString supportingText() const { return supporting_; }
    QString errorText() const { return error_; }

private:
    void showHelper();

    QLineEdit* field_;
    QLabel* label_ = nullptr;
    QLabel* helper_ = nullptr;
    QString supporting_;
    QString error_;
    QColor helperColor_;
    QColor errorColor_;
    int maxLines_ = 0;
};
