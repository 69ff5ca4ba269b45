// The text reading page's selection card: the annotation menu the selection bubble carries.
#include "app/user_page/native_read_page.h"

#include "app/page_controller/native_read_page_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/read_pages/annotation_menu.h"

QWidget* NativeReadPage::selectionMenu()
{
    if (selectionMenu_) {
        return selectionMenu_;
    }
    // The bubble takes the card into its own layer; the page keeps owning it.
    QPointer<NativeReadPage> self(this);
    AnnotationMenu::Options options;
    options.controls = controls_.get();
    options.session = [self]() -> NativeReaderSession* { return self ? self->controller_->session() : nullptr; };
    options.saved = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->controller_->refreshMarks();
        }
    };
    options.openSheet = [self](const QString& title, std::function<QWidget*()> content, double fraction) {
        if (self) {
            self->sheet(title, std::move(content), {}, fraction);
        }
    };
    selectionMenu_ = new AnnotationMenu(std::move(options), this);
    selectionMenu_->setObjectName(QStringLiteral("reader-selection-menu"));
    selectionMenu_->hide();
    return selectionMenu_;
}
