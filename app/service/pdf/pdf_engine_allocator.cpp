// The PDF engine process's malloc, free and realloc: the next library's (the C library's,
// or the sanitizers' in a test build), except for a page's memory lent to a render
// (PdfPixelLoan). Linked into tarvo-pdf-engine only, never into the app.
#include "app/service/pdf/pdf_pixel_loan.h"

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

using EngineMallocFunction = void* (*)(std::size_t);
using EngineFreeFunction = void (*)(void*);
using EngineReallocFunction = void* (*)(void*, std::size_t);

// Compiler atomics, not std::atomic: an out-of-line copy of its members may come from an
// instrumented file (see pdf_pixel_loan.h).
EngineMallocFunction engineNextMalloc = nullptr;
EngineFreeFunction engineNextFree = nullptr;
EngineReallocFunction engineNextRealloc = nullptr;
thread_local bool engineResolving = false;

// Blocks asked for while the next library's functions are looked up (the lookup may
// allocate): taken from here, never freed. Each starts with its size, for realloc.
constexpr std::size_t engineEarlyBytes = std::size_t(64) << 10;
alignas(std::max_align_t) unsigned char engineEarly[engineEarlyBytes];
std::size_t engineEarlyUsed = 0;
constexpr std::size_t engineEarlyHead = alignof(std::max_align_t);

bool engineIsEarly(const void* memory)
{
    const auto* byte = static_cast<const unsigned char*>(memory);
    return byte >= engineEarly && byte < engineEarly + engineEarlyBytes;
}

void* engineEarlyAllocate(std::size_t size)
{
    const std::size_t rounded = (size + engineEarlyHead - 1) / engineEarlyHead * engineEarlyHead;
    if (rounded < size || rounded > engineEarlyBytes) {
        return nullptr;
    }
    const std::size_t at = __atomic_fetch_add(&engineEarlyUsed, rounded + engineEarlyHead, __ATOMIC_RELAXED);
    if (at > engineEarlyBytes - engineEarlyHead - rounded) {
        return nullptr;
    }
    std::memcpy(engineEarly + at, &size, sizeof size);
    return engineEarly + at + engineEarlyHead;
}

// False while this thread is looking them up already.
bool engineResolve()
{
    if (__atomic_load_n(&engineNextMalloc, __ATOMIC_ACQUIRE)) {
        return true;
    }
    if (engineResolving) {
        return false;
    }
    engineResolving = true;
    auto* const nextFree = reinterpret_cast<EngineFreeFunction>(::dlsym(RTLD_NEXT, "free"));
    auto* const nextRealloc = reinterpret_cast<EngineReallocFunction>(::dlsym(RTLD_NEXT, "realloc"));
    auto* const nextMalloc = reinterpret_cast<EngineMallocFunction>(::dlsym(RTLD_NEXT, "malloc"));
    engineResolving = false;
    if (!nextFree || !nextRealloc || !nextMalloc) {
        std::abort(); // no allocator to hand on to
    }
    __atomic_store_n(&engineNextFree, nextFree, __ATOMIC_RELAXED);
    __atomic_store_n(&engineNextRealloc, nextRealloc, __ATOMIC_RELAXED);
    __atomic_store_n(&engineNextMalloc, nextMalloc, __ATOMIC_RELEASE);
    return true;
}

} // namespace

constinit PdfPixelLoan enginePixelLoan;

PdfPixelLoan& PdfPixelLoan::process() noexcept
{
    return enginePixelLoan;
}

extern "C" {

void* malloc(std::size_t size) noexcept
{
    if (void* const lent = PdfPixelLoan::process().claim(size)) {
        return lent;
    }
    if (!engineResolve()) {
        return engineEarlyAllocate(size);
    }
    return __atomic_load_n(&engineNextMalloc, __ATOMIC_RELAXED)(size);
}

void free(void* memory) noexcept
{
    if (memory == nullptr || engineIsEarly(memory) || PdfPixelLoan::process().giveBack(memory)) {
        return;
    }
    if (engineResolve()) {
        __atomic_load_n(&engineNextFree, __ATOMIC_RELAXED)(memory);
    }
}

void* realloc(void* memory, std::size_t size) noexcept
{
    // A lent or early block moves into a block of the next library's.
    const bool early = engineIsEarly(memory);
    if (memory != nullptr && (early || PdfPixelLoan::process().lentOut() == memory)) {
        std::size_t had = PdfPixelLoan::process().lentSize();
        if (early) {
            std::memcpy(&had, static_cast<unsigned char*>(memory) - engineEarlyHead, sizeof had);
        }
        void* const moved = malloc(size);
        if (moved == nullptr && size > 0) {
            return nullptr;
        }
        if (moved != nullptr) {
            std::memcpy(moved, memory, had < size ? had : size);
        }
        free(memory);
        return moved;
    }
    if (!engineResolve()) {
        return memory == nullptr ? engineEarlyAllocate(size) : nullptr;
    }
    return __atomic_load_n(&engineNextRealloc, __ATOMIC_RELAXED)(memory, size);
}

} // extern "C"
