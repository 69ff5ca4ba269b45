#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace detail {

// The nodes of a style memo, from blocks of many: a long section memoises a style per
// element, and a node of its own each was an allocation per element. A freed node is
// taken again by the next; the blocks go when the last node does, or with the pool.
class MemoNodePool {
public:
    MemoNodePool() = default;
    MemoNodePool(const MemoNodePool&) = delete;
    MemoNodePool& operator=(const MemoNodePool&) = delete;

    // Nodes of one size, the first asked for; any other size goes to the heap.
    void* allocate(std::size_t size)
    {
        if (nodeSize_ == 0) {
            nodeSize_ = size;
        }
        if (!pooled(size)) {
            return ::operator new(size);
        }
        ++live_;
        if (free_) {
            return std::exchange(free_, *static_cast<void**>(free_));
        }
        if (used_ == blockNodes_) {
            // A short section's memo takes one small block, a long one's blocks of thousands.
            blockNodes_ = blocks_.empty() ? kFirstBlock : std::min(blockNodes_ * 2, kLargestBlock);
            blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[blockNodes_ * nodeSize_]));
            used_ = 0;
        }
        return blocks_.back().get() + nodeSize_ * used_++;
    }

    void deallocate(void* node, std::size_t size) noexcept
    {
        if (!pooled(size)) {
            ::operator delete(node);
            return;
        }
        *static_cast<void**>(node) = free_;
        free_ = node;
        if (--live_ == 0) {
            blocks_.clear();
            free_ = nullptr;
            used_ = blockNodes_ = 0;
        }
    }

    std::size_t blocks() const { return blocks_.size(); }

private:
    // A free node holds the next free one.
    bool pooled(std::size_t size) const noexcept { return size == nodeSize_ && size >= sizeof(void*); }

    static constexpr std::size_t kFirstBlock = 16;
    static constexpr std::size_t kLargestBlock = 4096;
    std::size_t nodeSize_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t blockNodes_ = 0;
    std::size_t used_ = 0;
    std::size_t live_ = 0;
    void* free_ = nullptr;
};

// Takes single nodes from a MemoNodePool; bucket arrays (of pointers) and anything else
// come from the heap. Without a pool, all of it does.
template <typename T>
class MemoNodeAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    MemoNodeAllocator() noexcept = default;
    explicit MemoNodeAllocator(MemoNodePool* pool) noexcept : pool_(pool) {}
    template <typename U>
    MemoNodeAllocator(const MemoNodeAllocator<U>& other) noexcept : pool_(other.pool())
    {
    }

    T* allocate(std::size_t n)
    {
        return pooled(n) ? static_cast<T*>(pool_->allocate(sizeof(T))) : std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (pooled(n)) {
            pool_->deallocate(p, sizeof(T));
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }
    MemoNodePool* pool() const noexcept { return pool_; }
    friend bool operator==(const MemoNodeAllocator& a, const MemoNodeAllocator& b) noexcept { return a.pool_ == b.pool_; }

private:
    bool pooled(std::size_t n) const noexcept
    {
        return pool_ && n == 1 && !std::is_pointer_v<T> && alignof(T) <= alignof(std::max_align_t);
    }

    MemoNodePool* pool_ = nullptr;
};

} // namespace detail
