// The comic reader's theme and image effects, as the style sheet changes them.
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/service/main_controller.h"
#include "app/service/reader_theme_service.h"
#include "platform/controller_registry.h"

// The signal goes out only when the resolved color differs, so choosing the same background again
// repaints nothing.
void ComicReadPageController::applyBackgroundTheme(const QString&, const QString& value)
{
    const QColor color = ReaderThemeService::backgroundColor(value);
    if (color != backgroundColor) {
        backgroundColor = color;
        emit changed();
    }
}

QCoro::Task<> ComicReadPageController::setImageEffects(ReaderImageEffects effects, bool persist)
{
    // Encoded first, because effects is moved from on the next line.
    const QString encoded = effects.encode();
    imageEffects = std::move(effects);
    // The view is told before the save, so the new effects do not wait for storage.
    emit changed();
    if (!persist) {
        co_return;
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("comicImageEffects"), encoded);
    }
}
