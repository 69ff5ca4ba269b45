#pragma once

#include <cstddef>

#include <pthread.h>

// A shared page's memory lent to Qt PDF's render. Qt PDF allocates the image it renders
// into, so the engine process's allocator (pdf_engine_allocator.cpp) hands the offered
// memory to the one allocation of the page's exact size on the rendering thread, and
// takes it back when the image is freed: the page is drawn straight into the memory the
// app reads, with no copy out of a fresh image.
// malloc and free call in here before the sanitizers' runtime is set up, so nothing here
// allocates or locks, and every step is inlined with the compiler's own atomics: an
// instrumented out-of-line copy from another file would run too early.
class PdfPixelLoan {
public:
    // The engine process's own loan, the one its allocator consults.
    static PdfPixelLoan& process() noexcept;

    // The next allocation of exactly `size` bytes on this thread gets `memory`.
    [[gnu::always_inline]] void offer(void* memory, std::size_t size) noexcept
    {
        __atomic_store_n(&owner_, ::pthread_self(), __ATOMIC_RELAXED);
        __atomic_store_n(&memory_, memory, __ATOMIC_RELAXED);
        __atomic_store_n(&size_, size, __ATOMIC_RELEASE);
    }

    // From malloc: the offered memory when `size` is the offer's on the offering thread
    // (once), else none.
    [[gnu::always_inline]] void* claim(std::size_t size) noexcept
    {
        if (size == 0 || __atomic_load_n(&size_, __ATOMIC_ACQUIRE) != size ||
            __atomic_load_n(&owner_, __ATOMIC_RELAXED) != ::pthread_self()) {
            return nullptr;
        }
        __atomic_store_n(&size_, std::size_t(0), __ATOMIC_RELAXED);
        void* const memory = __atomic_load_n(&memory_, __ATOMIC_RELAXED);
        __atomic_store_n(&outSize_, size, __ATOMIC_RELAXED);
        __atomic_store_n(&out_, memory, __ATOMIC_RELEASE);
        return memory;
    }

    // From free: true when `memory` is the lent block, which is back (nothing to free).
    [[gnu::always_inline]] bool giveBack(void* memory) noexcept
    {
        if (memory == nullptr || __atomic_load_n(&out_, __ATOMIC_ACQUIRE) != memory) {
            return false;
        }
        __atomic_store_n(&out_, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
        return true;
    }

    // Ends an offer not taken. The block lent, if any, is still out until it is freed.
    [[gnu::always_inline]] void withdraw() noexcept { __atomic_store_n(&size_, std::size_t(0), __ATOMIC_RELEASE); }

    // The lent block's address while an allocation holds it, else null.
    [[gnu::always_inline]] const void* lentOut() const noexcept { return __atomic_load_n(&out_, __ATOMIC_ACQUIRE); }
    // Its size, while it is out.
    [[gnu::always_inline]] std::size_t lentSize() const noexcept { return __atomic_load_n(&outSize_, __ATOMIC_RELAXED); }

private:
    std::size_t size_ = 0;
    void* memory_ = nullptr;
    pthread_t owner_ = 0;
    void* out_ = nullptr;
    std::size_t outSize_ = 0;
};
