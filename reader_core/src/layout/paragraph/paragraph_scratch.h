#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace detail {

// A working array the paragraphs of one thread lend each other: a count lays out tens of
// thousands of short paragraphs, and making and freeing each one's arrays anew cost more
// than the work in them. Borrowed empty with the capacity the last paragraph left, given
// back at the end of the scope; one that grew past `keptBytes` is freed instead, so what a
// thread keeps stays small whatever paragraph came last. A borrow made while another is
// out (a nested layout) starts empty and simply allocates. Never kept in a painter: what a
// painter holds is always its own.
template <typename T>
class ScratchVector {
public:
    static constexpr size_t keptBytes = size_t(64) << 10;

    explicit ScratchVector(std::vector<T>& slot) : slot_(slot), value_(std::move(slot))
    {
        slot.clear();
        value_.clear();
    }
    ~ScratchVector()
    {
        if (value_.capacity() * sizeof(T) <= keptBytes) {
            value_.clear();
            slot_ = std::move(value_);
        }
    }
    ScratchVector(const ScratchVector&) = delete;
    ScratchVector& operator=(const ScratchVector&) = delete;

    std::vector<T>& operator*() { return value_; }
    std::vector<T>* operator->() { return &value_; }

private:
    std::vector<T>& slot_;
    std::vector<T> value_;
};

// The same for a bit array, whose capacity counts bits.
template <>
inline ScratchVector<bool>::~ScratchVector()
{
    if (value_.capacity() / 8 <= keptBytes) {
        value_.clear();
        slot_ = std::move(value_);
    }
}

template <typename T>
size_t roomOf(const std::vector<T>& values)
{
    if constexpr (std::is_same_v<T, bool>) {
        return values.capacity() / 8;
    } else {
        return values.capacity() * sizeof(T);
    }
}

// For arrays a painter gives back when it lets go: `kept` takes the roomier of the two,
// emptied, unless that is too big to keep.
template <typename T>
void keepRoomier(std::vector<T>& kept, std::vector<T>& given)
{
    if (roomOf(given) > roomOf(kept) && roomOf(given) <= ScratchVector<T>::keptBytes) {
        given.clear();
        kept.swap(given);
    }
}

}  // namespace detail
