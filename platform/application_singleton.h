#pragma once

#include <QCoreApplication>

#include <utility>

// The one instance of a type that holds Qt objects (fonts, images, timers), made on first
// use. It lives no longer than the application object: the application's destructor
// releases it first, before Qt tears down what those objects need (the font database, its
// per-thread FreeType data). A function-local static would die among the exit handlers,
// after all of that. Without an application the instance lives to the end of the process.
// The type befriends this function when its constructor is private.
template <class T>
T& applicationSingleton()
{
    static T* instance = nullptr;
    if (!instance) {
        instance = new T;
        if (QCoreApplication::instance()) {
            qAddPostRoutine([] { delete std::exchange(instance, nullptr); });
        }
    }
    return *instance;
}
