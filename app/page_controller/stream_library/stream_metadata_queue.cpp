/*
 * Tracks each key's cancel token by a serial number, so that requests made at different times can
 * tell whether the token they carry is still the live one. A fetch passes through `start` and
 * `finish`, and the generation it began under decides whether its end still changes the counts.
 */
#include "app/page_controller/stream_library/stream_metadata_queue.h"

#include <algorithm>
#include <utility>

void StreamMetadataQueue::attachToken(Request& request)
{
    auto live = tokens_.find(request.key);
    if (request.token) {
        if (live == tokens_.end() || live->second != request.tokenSerial) {
            request.tokenSerial = ++nextTokenSerial_;
            tokens_.insert(request.key, {*request.token, request.tokenSerial});
        }
        return;
    }
    // The shared token keeps its serial, so the first of these requests to be released drops it
    // for both.
    if (live != tokens_.end() && !live->first.isCancelled()) {
        request.token = live->first;
        request.tokenSerial = live->second;
        return;
    }
    request.token = CancelToken();
    request.tokenSerial = ++nextTokenSerial_;
    tokens_.insert(request.key, {*request.token, request.tokenSerial});
}

void StreamMetadataQueue::releaseToken(const Request& request)
{
    const auto live = tokens_.constFind(request.key);
    // A request with serial 3 that ends after serial 4 went live leaves the newer token in place.
    if (live != tokens_.cend() && live->second == request.tokenSerial) {
        tokens_.remove(request.key);
    }
}

std::optional<StreamMetadataQueue::Request> StreamMetadataQueue::visible(const QString& key) const
{
    const auto found = visible_.constFind(key);
    if (found == visible_.cend()) {
        return std::nullopt;
    }
    return *found;
}

void StreamMetadataQueue::enqueue(Request request)
{
    waiting_.removeIf([&](const Request& queued) { return queued.key == request.key; });
    waiting_.append(std::move(request));
}

bool StreamMetadataQueue::isWaiting(const QString& key) const
{
    return std::any_of(waiting_.cbegin(), waiting_.cend(), [&](const Request& queued) { return queued.key == key; });
}

QStringList StreamMetadataQueue::waitingKeys() const
{
    QStringList keys;
    for (const Request& request : waiting_) {
        keys.append(request.key);
    }
    return keys;
}

void StreamMetadataQueue::start(const QString& key)
{
    running_.insert(key);
    // Counted apart from the set: after `letStartAgain` a key can run twice, giving one entry but
    // a count of 2.
    ++runningCount_;
    ++fetchesStarted_;
}

bool StreamMetadataQueue::finish(const Request& request, int generation)
{
    releaseToken(request);
    // `cancelAll` has already zeroed the count, so a late end would take it to -1.
    if (generation != generation_) {
        return false;
    }
    --runningCount_;
    running_.remove(request.key);
    return true;
}

void StreamMetadataQueue::cancel(const QString& key)
{
    visible_.remove(key);
    waiting_.removeIf([&](const Request& queued) { return queued.key == key; });
    const auto live = tokens_.constFind(key);
    if (live != tokens_.cend()) {
        CancelToken token = live->first;
        tokens_.remove(key);
        token.cancel();
    }
}

void StreamMetadataQueue::cancelAll(bool keepVisible)
{
    // Serials go on counting across generations, so a late `finish` cannot release a token made
    // below. The waiting list is emptied even with `keepVisible`.
    ++generation_;
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        it->first.cancel();
    }
    tokens_.clear();
    const QHash<QString, Request> visible = std::exchange(visible_, {});
    waiting_.clear();
    running_.clear();
    runningCount_ = 0;
    if (keepVisible) {
        for (Request request : visible) {
            request.token.reset();
            attachToken(request);
            visible_.insert(request.key, request);
        }
    }
}
