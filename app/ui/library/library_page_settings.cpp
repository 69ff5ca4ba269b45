/*
 * Gives the library bodies one shared way to read a setting, ask for the size class and prepare a
 * scroll view, without keeping any state of its own.
 */
#include "app/ui/library/library_page_settings.h"

#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

QString LibraryPageSettings::text(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

bool LibraryPageSettings::isLarge()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    return !main || main->screenState() == ScreenStates::large;
}

void LibraryPageSettings::setUpScrollView(QAbstractScrollArea& view)
{
    view.setFrameShape(QFrame::NoFrame);
    view.setFocusPolicy(Qt::StrongFocus);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt reports moves only while a button is held, and hover would not work.
    view.viewport()->setMouseTracking(true);
    view.viewport()->setAutoFillBackground(false);
    view.verticalScrollBar()->setSingleStep(40);
}
