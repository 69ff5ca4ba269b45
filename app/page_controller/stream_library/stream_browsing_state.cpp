/*
 * Keeps parents on a stack and scroll offsets in a map keyed by path: entering pushes the current
 * folder, going back pops it and queues its saved offset for the view.
 */
#include "app/page_controller/stream_library/stream_browsing_state.h"

void StreamBrowsingState::reset(QString root)
{
    currentPath_ = std::move(root);
    pathStack_.clear();
    scrollOffsets_.clear();
    pendingScrollOffset_.reset();
    navigating_ = false;
}

void StreamBrowsingState::enter(QString path, std::optional<double> leftAt)
{
    if (leftAt) {
        scrollOffsets_.insert(currentPath_, *leftAt);
    }
    pathStack_.append(currentPath_);
    currentPath_ = std::move(path);
    pendingScrollOffset_.reset();
}

void StreamBrowsingState::undoEnter(const QString& root)
{
    currentPath_ = pathStack_.isEmpty() ? root : pathStack_.takeLast();
}

void StreamBrowsingState::goBack(double leftAt)
{
    if (pathStack_.isEmpty()) {
        return;
    }
    scrollOffsets_.insert(currentPath_, leftAt);
    currentPath_ = pathStack_.takeLast();
    // A parent entered without an offset has none stored and shows from 0.0.
    pendingScrollOffset_ = scrollOffsets_.value(currentPath_, 0.0);
}
