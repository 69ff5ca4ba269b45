#pragma once

#include "app/user_widget/desktop_dialog.h"

#include <functional>

class OutlinedTextField;
class QLineEdit;

namespace detail {

// Asks for a page number in 1..t, t read afresh from `totalPages` whenever it is drawn or
// checked (pagination may restart while it is open). It closes with the number as an int,
// or with no result when cancelled.
class ReaderPageJumpDialog : public DesktopDialog {
    Q_OBJECT
public:
    ReaderPageJumpDialog(QWidget* context, int initialPage, std::function<int()> totalPages, QString unavailableText);

    QLineEdit* input() const;
    OutlinedTextField* field() const { return field_; }
    // Checks the entry against the page count of now; closes with it when it is in range,
    // else shows why under the field and stays open.
    void submit();

private:
    void redraw();

    std::function<int()> totalPages_;
    QString unavailableText_;
    OutlinedTextField* field_ = nullptr;
    // Where the texts come from: the dialog sits on the window, outside the page's scope.
    QPointer<QWidget> context_;
};

} // namespace detail
