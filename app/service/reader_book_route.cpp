/*
 * Holds the one navigator that reader pages are opened on. Opening without a navigator throws,
 * while closing without one does nothing.
 */
#include "app/service/reader_book_route.h"

#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

namespace {

// The QPointer turns null when the navigator is destroyed, so a stale one is treated like none
// set.
QPointer<PageNavigator>& navigatorSlot()
{
    static QPointer<PageNavigator> navigator;
    return navigator;
}

PageNavigator& requireNavigator(QWidget* page)
{
    PageNavigator* navigator = navigatorSlot();
    if (!navigator) {
        // The page has been handed over by now, so it is deleted before the throw; the caller must
        // not touch it afterwards.
        delete page;
        throw StateError(QStringLiteral("No navigator to open the reader on"));
    }
    return *navigator;
}

} // namespace

void ReaderBookRoute::setNavigator(PageNavigator* navigator)
{
    navigatorSlot() = navigator;
}

PageNavigator* ReaderBookRoute::navigator()
{
    return navigatorSlot();
}

void ReaderBookRoute::replace(QWidget* page)
{
    static int switches = 0;
    requireNavigator(page).replace(page, QStringLiteral("/reader-switch-") + QString::number(++switches));
}

void ReaderBookRoute::push(QWidget* page)
{
    requireNavigator(page).push(page, QStringLiteral("/reader"));
}

void ReaderBookRoute::closeTop()
{
    if (PageNavigator* navigator = navigatorSlot()) {
        navigator->pop();
    }
}
