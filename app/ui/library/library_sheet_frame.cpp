#include "app/ui/library/library_sheet_frame.h"

#include "app/user_widget/default_modal_bottom_sheet.h"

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

void LibrarySheetFrame::close(QWidget* content)
{
    for (QWidget* w = content; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<DefaultModalBottomSheet*>(w)) {
            sheet->close();
            return;
        }
    }
}
