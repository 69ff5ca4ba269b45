#include "app/page_controller/tag_book_page_controller.h"

#include <QTimer>

void TagBookPageController::ensureDataForCurrentMode()
{
    if (loadingOrLoaded_) {
        return;
    }
    loadingOrLoaded_ = true;
    QTimer::singleShot(0, this, [this]() { ++loads_; });
}
