#pragma once

#include <QString>

#include <dlfcn.h>

// Code that opens a library with dlopen on first use, so that a start does not map it,
// takes each function from it here.
// False, with the symbol's name in `missing`, when the library lacks it.
template <typename Function>
bool resolveLibrarySymbol(void* library, const char* name, Function& function, QString& missing)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function) {
        missing = QString::fromLatin1(name);
    }
    return function != nullptr;
}
