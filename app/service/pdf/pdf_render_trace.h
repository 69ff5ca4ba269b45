#pragma once

#include <QtGlobal>

#include <atomic>

// The steps of a page on its way from the render asked to the image handed back (the
// engine's job starting, the page's objects read, the picture's bytes in, the decode, the
// scale), told to one observer for a benchmark's timeline. Costs a load of a pointer while
// none is set; the observer is called on whichever thread takes the step.
class PdfRenderTrace {
public:
    using Observer = void (*)(const char* step, qint64 detail);
    static void setObserver(Observer observer) { observer_.store(observer, std::memory_order_release); }
    static void mark(const char* step, qint64 detail = 0)
    {
        if (const Observer observer = observer_.load(std::memory_order_acquire)) {
            observer(step, detail);
        }
    }

private:
    static inline std::atomic<Observer> observer_{nullptr};
};
