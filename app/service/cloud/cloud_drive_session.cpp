/*
 * Keeps an account's tokens usable through one shared renewal. ensureToken enters ensure, which
 * joins a running renewal or starts update; update stores tokens still waiting in unsaved_ before
 * it asks the broker for new ones. The coroutines hold the session by shared pointer, so it
 * outlives their waits.
 */
#include "app/service/cloud/cloud_drive_session.h"

#include "app/errors/cloud_oauth_exception.h"
#include "platform/tarvo_error.h"

#include <QDateTime>

CloudDriveSession::CloudDriveSession(Options options)
    : result_(std::move(options.result)), client_(std::move(options.client)),
      clientInstanceId_(std::move(options.clientInstanceId)), onTokenUpdated_(std::move(options.onTokenUpdated)),
      isCurrent_(std::move(options.isCurrent)),
      now_(options.nowSeconds ? std::move(options.nowSeconds) : []() { return QDateTime::currentSecsSinceEpoch(); })
{
    if (!client_ || !onTokenUpdated_) {
        throw ArgumentError(QStringLiteral("A drive session needs its broker client and a token store"));
    }
}

std::shared_ptr<CloudDriveSession> CloudDriveSession::create(Options options)
{
    // The constructor is private, out of reach of make_shared, and shared_from_this needs a shared
    // owner from the start.
    return std::shared_ptr<CloudDriveSession>(new CloudDriveSession(std::move(options)));
}

QCoro::Task<> CloudDriveSession::ensureToken(std::optional<QString> rejectedToken)
{
    return ensure(shared_from_this(), std::move(rejectedToken));
}

QCoro::Task<> CloudDriveSession::waitForRefresh()
{
    if (refreshing_) {
        // Copied, because refreshing_ may be reset while this call waits.
        const SharedFuture<void> running = *refreshing_;
        co_await running;
    }
}

QCoro::Task<> CloudDriveSession::ensure(std::shared_ptr<CloudDriveSession> self, std::optional<QString> rejectedToken)
{
    // Checked first, so a session of a replaced account neither renews nor stores tokens.
    if (self->isCurrent_ && !self->isCurrent_()) {
        throw CloudOAuthException(QStringLiteral("SYNC_ACCOUNT_CHANGED"));
    }
    if (self->refreshing_) {
        const SharedFuture<void> running = *self->refreshing_;
        co_await running;
        co_return;
    }
    // Without a rejected token the clock decides: expiry at 1000 makes 940 due and 939 not. With
    // one, the clock is not asked.
    const bool due = rejectedToken ? *rejectedToken == self->result_.accessToken
                                   : self->now_() + 60 >= self->result_.expiresAt;
    if (!due && !self->unsaved_) {
        co_return;
    }
    const SharedFuture<void> running = share(update(self, due));
    const quint64 generation = ++self->refreshGeneration_;
    self->refreshing_ = running;
    try {
        co_await running;
    } catch (...) {
        // Another caller may have started a newer renewal before this one resumes; the generation
        // keeps that one from being cleared.
        if (self->refreshGeneration_ == generation) {
            self->refreshing_.reset();
        }
        throw;
    }
    if (self->refreshGeneration_ == generation) {
        self->refreshing_.reset();
    }
}

QCoro::Task<> CloudDriveSession::update(std::shared_ptr<CloudDriveSession> self, bool refreshDue)
{
    if (self->unsaved_) {
        const CloudOAuthResult pending = *self->unsaved_;
        // If storing fails again, unsaved_ stays set and the refresh below is not reached.
        co_await self->onTokenUpdated_(pending);
        self->unsaved_.reset();
    }
    if (!refreshDue) {
        co_return;
    }
    const CloudOAuthResult current = self->result_;
    CloudOAuthResult renewed = co_await self->client_->refresh(current, self->clientInstanceId_);
    // From here on the old refresh token is spent: the new tokens are used whether or not
    // storing them works, and a failed store is repeated before anything else.
    self->result_ = renewed;
    self->unsaved_ = renewed;
    // A throw here leaves unsaved_ set, which makes the next ensure run update although the new
    // token is not due.
    co_await self->onTokenUpdated_(renewed);
    self->unsaved_.reset();
}
