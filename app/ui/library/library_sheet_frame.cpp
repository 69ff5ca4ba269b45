/*
 * Awaits the standard modal sheet and reports whether its content answered, by sharing one flag
 * between the sheet's builder and the coroutine that waits for the sheet to end.
 */
#include "app/ui/library/library_sheet_frame.h"

#include "app/user_widget/default_modal_bottom_sheet.h"

#include <memory>

QCoro::Task<> LibrarySheetFrame::show(QPointer<QWidget> context, QString title, double heightFactor,
                                      std::function<QWidget*()> builder)
{
    if (!context) {
        co_return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = title;
    options.heightFactor = heightFactor;
    options.builder = std::move(builder);
    co_await DefaultModalBottomSheet::show(options);
}

QCoro::Task<bool> LibrarySheetFrame::showUntil(QPointer<QWidget> context, QString title, double heightFactor,
                                               std::function<QWidget*(std::function<void()> done)> make)
{
    // Shared on the heap, because the content's callback sets it while this coroutine is
    // suspended; it stays false when the sheet goes away without an answer.
    auto answered = std::make_shared<bool>(false);
    const std::function<QWidget*()> builder = [make, answered]() -> QWidget* {
        // `done` comes from the content itself, so it is known by then.
        auto content = std::make_shared<QPointer<QWidget>>();
        QWidget* built = make([content, answered]() {
            *answered = true;
            // The pointer empties when the content is destroyed, so a late `done` touches no dead
            // widget.
            if (*content) {
                close(*content);
            }
        });
        *content = built;
        return built;
    };
    co_await show(context, title, heightFactor, builder);
    const bool result = *answered;
    co_return result;
}

void LibrarySheetFrame::close(QWidget* content)
{
    // Starts at the content itself and climbs its parents, so with nested sheets the nearest one
    // closes.
    for (QWidget* w = content; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<DefaultModalBottomSheet*>(w)) {
            sheet->close();
            return;
        }
    }
}
