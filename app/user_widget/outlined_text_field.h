#pragma once

#include "app/user_widget/input_decoration.h"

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

private:
    QLineEdit* field_;
    QLabel* label_ = nullptr;
    QLabel* helper_ = nullptr;
};
