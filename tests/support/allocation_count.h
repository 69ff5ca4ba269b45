#pragma once

// Heap allocations made on the calling thread, counted through the address sanitizer's
// malloc hook (the test build's allocator): what a test bounds churn by. Without the
// sanitizer `allocationCounting()` is false and the counts stay zero.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace test_allocations {

inline thread_local long long madeOnThread = 0;

inline void counted(const volatile void*, std::size_t) { ++madeOnThread; }
inline void freed(const volatile void*) {} // the sanitizer takes both hooks or neither

// Installs the hook once per process; false where there is no hook to install.
inline bool allocationCounting()
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&counted, &freed) != 0;
    return installed;
#else
    return false;
#endif
}

// The allocations `work` made on this thread.
template <typename Work>
long long allocationsOf(Work&& work)
{
    const long long before = madeOnThread;
    work();
    return madeOnThread - before;
}

} // namespace test_allocations
