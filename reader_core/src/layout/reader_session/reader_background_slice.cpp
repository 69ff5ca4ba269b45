#include "reader_core/src/layout/reader_session/reader_background_slice.h"

#include <utility>

using namespace std::chrono_literals;

ReaderBackgroundSlice::ReaderBackgroundSlice(std::shared_ptr<ReaderSessionClock> clock,
                                             std::chrono::microseconds length)
    : clock_(std::move(clock)), length_(length)
{
}

bool ReaderBackgroundSlice::mayContinue()
{
    const std::chrono::microseconds now = clock_->now();
    if (!start_) {
        if (posted_ && !inRound_) {
            // Someone waits for the next wake: it goes first.
            return false;
        }
        start_ = now;
        return true;
    }
    return now - *start_ < length_;
}

ReaderBackgroundSlice::NextWake ReaderBackgroundSlice::nextWake()
{
    return NextWake(shared_from_this());
}

QCoro::Task<> ReaderBackgroundSlice::enter()
{
    // Outside a wake's round an open slice may be this wake's or an earlier one's: either
    // way the next wake has room, and this one may have none.
    const bool wait = inRound_ ? clock_->now() - *start_ >= length_ : start_ || posted_;
    if (wait) {
        co_await nextWake();
    } else if (!start_) {
        start_ = clock_->now();
    }
}

void ReaderBackgroundSlice::add(NextWake* waiter)
{
    waiting_.push_back(waiter);
    post();
}

void ReaderBackgroundSlice::remove(NextWake* waiter)
{
    std::erase(waiting_, waiter);
    std::erase(running_, waiter);
}

void ReaderBackgroundSlice::post()
{
    if (posted_ || inRound_) {
        return;
    }
    posted_ = true;
    wake(shared_from_this());
}

QCoro::Task<> ReaderBackgroundSlice::wake(std::shared_ptr<ReaderBackgroundSlice> self)
{
    co_await self->clock_->sleep(0ms);
    self->posted_ = false;
    self->round();
}

void ReaderBackgroundSlice::round()
{
    if (waiting_.empty()) {
        start_.reset();
        return;
    }
    start_ = clock_->now();
    inRound_ = true;
    running_ = std::exchange(waiting_, {});
    // The first waiter always runs, so every wake moves some work on.
    bool first = true;
    while (!running_.empty() && (first || clock_->now() - *start_ < length_)) {
        NextWake* waiter = running_.front();
        running_.pop_front();
        waiter->queued_ = false;
        first = false;
        waiter->handle_.resume();
    }
    inRound_ = false;
    // Those this wake had no room for go before whoever came since.
    waiting_.insert(waiting_.begin(), running_.begin(), running_.end());
    running_.clear();
    // What ran here keeps the slice used until the next wake.
    post();
}
