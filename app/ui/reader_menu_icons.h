#pragma once

#include <QColor>
#include <QIcon>

class QAbstractButton;

// The pictures of the reading pages' menus, shared by the text, comic and PDF readers:
// line icons on a 24-unit grid, drawn like the shell's rail icons (navigation_icons.h).
enum class ReaderMenuIcon {
    leave,
    close,
    fullScreen,
    back,
    forward,
    search,
    previous,
    next,
    contents,
    autoPageTurn,
    styleEdit,
    speech,
    voice,
    play,
    pause,
    stop,
    skipBackward,
    skipForward,
    bookmark,
    bookmarkFilled,
    themeAuto,
    themeLight,
    themeDark,
    menu,
    timer,
    speed,
    save,
    image,
    plus,
    minus,
    splice,
    jumpBack,
    pageSearch,
    remove,
    note,
    warning,
};

QIcon readerMenuIcon(ReaderMenuIcon icon, int size = 20);
// Gives a plain button the icon in one colour (the readers' menus on a fixed ground).
void setReaderMenuIcon(QAbstractButton& button, ReaderMenuIcon icon, const QColor& color);
