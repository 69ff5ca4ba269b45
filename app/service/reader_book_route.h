#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class PageNavigator;

// Reader routes on the root navigator of the main window, set by whoever owns it.
class ReaderBookRoute {
public:
    static void setNavigator(PageNavigator* navigator);
    static PageNavigator* navigator();

    // Puts the reader in the current route's place at once, without animation; route
    // names "/reader-switch-" and a running number.
    static void replace(QWidget* page);
    // Pushes a reader route ("/reader").
    static void push(QWidget* page);
    // Closes the route on top (the sheet a request came from).
    static void closeTop();
};
