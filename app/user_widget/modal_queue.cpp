/*
 * Lets modals wait for one another through a single process-wide queue. wait() takes the turn or
 * lines up behind its holder, then waits until nothing is open over the window; the returned Turn
 * calls release() when it dies, which wakes the next in line. The state has no lock, so callers
 * belong on one thread.
 */
#include "app/user_widget/modal_queue.h"

#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/shared_future.h"

#include <deque>

namespace {

struct QueueState {
    bool held = false;
    std::deque<Completer<void>> waiting;
};

QueueState& state()
{
    static QueueState current;
    return current;
}

} // namespace

ModalQueue::Turn::~Turn()
{
    if (held_) {
        ModalQueue::release();
    }
}

void ModalQueue::release()
{
    QueueState& queue = state();
    if (queue.waiting.empty()) {
        queue.held = false;
        return;
    }
    // Handed straight to the next in line: nobody slips in between.
    Completer<void> next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    // held stays true across the handover, so a wait() called before the woken one resumes still
    // joins the line.
    next.complete();
}

int ModalQueue::pending()
{
    const QueueState& queue = state();
    return int(queue.waiting.size()) + (queue.held ? 1 : 0);
}

QCoro::Task<ModalQueue::Turn> ModalQueue::wait(QPointer<QWidget> window)
{
    QueueState& queue = state();
    if (queue.held) {
        Completer<void> mine;
        const SharedFuture<void> turn = mine.future();
        queue.waiting.push_back(std::move(mine));
        co_await turn;
    }
    queue.held = true;
    Turn turn(true);
    // Whatever is open over the window (the user's own sheet, say) is let be until it closes.
    while (window) {
        if (DesktopDialog* dialog = DesktopDialog::topmostOver(window)) {
            const SharedFuture<QVariant> closed = dialog->result();
            co_await closed;
            // Looks again after each close, since another dialog or sheet may have opened
            // meanwhile, or the window may have gone.
            continue;
        }
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(window)) {
            const SharedFuture<void> closed = sheet->closedFuture();
            co_await closed;
            continue;
        }
        break;
    }
    co_return turn; // co_return moves
}
