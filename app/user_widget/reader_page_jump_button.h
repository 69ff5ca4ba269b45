#pragma once

#include "app/user_widget/pc_reader_menu_icon_action.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace detail {
class ReaderPageJumpDialog;
}

// The reader menu's page jump: once the reader's pages are counted it asks for a page
// number and jumps there; before that it is disabled and says why. From the press until
// the jump is done it is disabled, so one dialog and one jump run at a time.
class ReaderPageJumpButton : public PcReaderMenuIconAction {
    Q_OBJECT
public:
    struct Config {
        // 1-based.
        std::function<int()> currentPage;
        // Below 1 while the pages are not counted; asked afresh at every use.
        std::function<int()> totalPages;
        std::function<QCoro::Task<>(int page)> onJump;
        // Absent: "Page numbers are not available yet".
        std::optional<QString> unavailableText;
        // Starts a press's run, whose failure is a failed jump; absent: run detached.
        std::function<void(QCoro::Task<>)> run;
    };

    explicit ReaderPageJumpButton(Config config, QWidget* parent = nullptr);

    // Draws again from the page count; the reader calls it when it notifies.
    void refresh();
    bool dialogOpen() const { return dialogOpen_; }
    // The dialog on show, nullptr when none.
    detail::ReaderPageJumpDialog* dialog() const;
    // The press: the dialog, then the jump; a failed jump is thrown once the button is free again.
    static QCoro::Task<> press(QPointer<ReaderPageJumpButton> self);

protected:
    void enterEvent(QEnterEvent* event) override;

private:
    int total() const;
    QString unavailableText() const;
    void setDialogOpen(bool open);

    Config config_;
    bool dialogOpen_ = false;
    QPointer<detail::ReaderPageJumpDialog> dialog_;
};
