#pragma once

#include <QString>

#include <dlfcn.h>

#include <mutex>
#include <optional>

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

// Why a library could not serve: the loader's message, or the first function it lacks.
struct LibraryOpenFailure {
    QString loaderError;
    QString missingSymbol;

    // "`need`: <loader's message>" or "`need`, which has no <function>".
    QString message(const QString& need) const
    {
        return missingSymbol.isEmpty() ? need + QStringLiteral(": ") + loaderError
                                       : need + QStringLiteral(", which has no ") + missingSymbol;
    }
};

// Opens `name` and lets `resolve(library, missing)` take its functions through
// resolveLibrarySymbol. None when all resolved; otherwise why not, the library closed again.
template <typename Resolve>
std::optional<LibraryOpenFailure> openLibraryFunctions(const char* name, Resolve&& resolve)
{
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return LibraryOpenFailure{QString::fromLocal8Bit(dlerror()), {}};
    }
    QString missing;
    if (!resolve(library, missing)) {
        dlclose(library);
        return LibraryOpenFailure{{}, missing};
    }
    return std::nullopt;
}

// The functions `load()` resolves, loaded once per process under a lock; a load that throws
// is tried again on the next call, so installing the package needs no restart. Never unloaded.
template <typename Api, typename Load>
const Api& loadLibraryOnce(Load&& load)
{
    static std::mutex lock;
    static std::optional<Api> loaded;
    const std::lock_guard<std::mutex> guard(lock);
    if (!loaded) {
        loaded = load();
    }
    return *loaded;
}
