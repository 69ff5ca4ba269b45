#pragma once

#include <QString>

#include <exception>
#include <optional>

// The five error kinds of the reader core and the controllers. Messages are fixed
// English texts, never localized; `toString` gives the text form that crosses
// thread boundaries and ends in error dialogs.
class TarvoError : public std::exception {
public:
    explicit TarvoError(QString message) : message_(std::move(message)) {}

    const QString& message() const noexcept { return message_; }
    virtual QString toString() const = 0;
    const char* what() const noexcept override;

private:
    QString message_;
    mutable QByteArray what_;
};

// Bad data: a broken book, an unparsable stored value.
class FormatError : public TarvoError {
public:
    explicit FormatError(QString message, std::optional<QString> source = std::nullopt,
                         std::optional<qint64> offset = std::nullopt)
        : TarvoError(std::move(message)), source_(std::move(source)), offset_(offset) {}

    const std::optional<QString>& source() const noexcept { return source_; }
    std::optional<qint64> offset() const noexcept { return offset_; }
    QString toString() const override;

private:
    std::optional<QString> source_;
    std::optional<qint64> offset_;
};

// A refused book or resource, an operation this object does not offer.
class UnsupportedError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override;
};

// Use after close, a failed worker, a broken invariant.
class StateError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override;
};

// An index or position outside its range.
class RangeError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override;
};

// A caller passed a value the operation does not take.
class ArgumentError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override;
};

// The text form of any exception: our own kinds by `toString`, others by `what()`.
QString errorText(const std::exception& error);
QString errorText(std::exception_ptr error);
