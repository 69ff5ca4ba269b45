#pragma once

#include <QString>

#include <exception>

// The first failure of a start: where it happened, what failed, and the stack.
class StartupFailure {
public:
    StartupFailure(QString stage, std::exception_ptr error, QString stackTrace)
        : stage_(std::move(stage)), error_(std::move(error)), stackTrace_(std::move(stackTrace)) {}

    const QString& stage() const { return stage_; }
    const std::exception_ptr& error() const { return error_; }
    const QString& stackTrace() const { return stackTrace_; }
    QString errorText() const;

    // "Stage: <stage>", the error's text, a blank line and the stack.
    QString diagnostics() const;

private:
    QString stage_;
    std::exception_ptr error_;
    QString stackTrace_;
};
