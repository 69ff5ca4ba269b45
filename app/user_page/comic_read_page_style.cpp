// The comic reader's style sheet and what applying a style preset does.
#include "app/user_page/comic_read_page.h"

#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/shown_task.h"
#include "app/user_page/read_pages/edit_comic_style_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"

#include <QTimer>

void ComicReadPage::reopenAfterStylePreset()
{
    // The preset sheet and the style sheet under it close; the book then opens again, so
    // every setting is read with the preset's values.
    for (int sheet = 0; sheet < 2; ++sheet) {
        if (DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(this)) {
            open->close();
        }
    }
    const QPointer<ComicReadPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        BookOpenOptions options;
        options.replaceCurrentReader = true;
        launchShown(BookOpenService::openBook(self.data(), self->arguments_.documentsPath, self->controller_->book, options),
                    QStringLiteral("comic style preset"));
    });
}

QCoro::Task<> ComicReadPage::applyReaderTheme(QPointer<ComicReadPage> page)
{
    if (!page) {
        co_return;
    }
    const Brightness brightness = DesktopTheme::of(page).brightness();
    const ReaderBackgroundThemeSettings::Keys keys = EditComicStylePage::themeKeys();
    const ReaderBackgroundThemeSettings::Theme theme = co_await ReaderBackgroundThemeSettings::resolve(keys, brightness);
    if (page) {
        page->controller_->applyBackgroundTheme(theme.id, theme.value);
    }
}
