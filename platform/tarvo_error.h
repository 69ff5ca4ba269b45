#pragma once

#include <QString>

#include <exception>
#include <optional>

// What went wrong when a remote store or server was asked, in the same words for every
// connector (WebDAV, SMB, FTP, the drives, the catalogues, the local folder). Callers ask
// `error.kind()`, never which connector threw which class: the class only carries the
// transport's details (a status, an FTP code) for the connector itself.
enum class CloudErrorKind {
    other,         // none of these: a local failure, a refusal without a word of its own
    notFound,      // nothing at that path (a file, or a folder above it)
    isFolder,      // a file was asked for and a folder is there
    loginRefused,  // the credentials or the token were refused
    throttled,     // "later": the store limits us; retryAfterSeconds() when it said how long
    transient,     // a time-out, a dropped connection, a 5xx: another try may work
    cancelled,     // the caller's CancelToken
    unsupported,   // the store cannot do this operation
    conflict,      // a conditional write refused: the file changed since it was read
    damagedAnswer, // the store answered something that is not what it should have sent
};

// The error kinds of the reader core and the controllers. Messages are fixed English
// texts, never localized; `toString` gives the text form that crosses thread boundaries
// and ends in error dialogs.
class TarvoError : public std::exception {
public:
    explicit TarvoError(QString message, CloudErrorKind kind = CloudErrorKind::other,
                        std::optional<int> retryAfterSeconds = std::nullopt)
        : message_(std::move(message)), kind_(kind), retryAfter_(retryAfterSeconds) {}

    const QString& message() const noexcept { return message_; }
    CloudErrorKind kind() const noexcept { return kind_; }
    // How long a throttled store asked us to wait, none when it did not say.
    std::optional<int> retryAfterSeconds() const noexcept { return retryAfter_; }
    virtual QString toString() const = 0;
    const char* what() const noexcept override;

protected:
    void setKind(CloudErrorKind kind, std::optional<int> retryAfterSeconds = std::nullopt)
    {
        kind_ = kind;
        retryAfter_ = retryAfterSeconds;
    }

private:
    QString message_;
    CloudErrorKind kind_;
    std::optional<int> retryAfter_;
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
    explicit UnsupportedError(QString message) : TarvoError(std::move(message), CloudErrorKind::unsupported) {}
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

// "notFound", "isFolder"...: the kind's name for logs and test reports.
const char* cloudErrorKindName(CloudErrorKind kind);

// The kind of any failure: our own errors' kind(), `other` for the rest and for none.
CloudErrorKind cloudErrorKind(const std::exception& error);
CloudErrorKind cloudErrorKind(std::exception_ptr error);

// The text form of any exception: our own kinds by `toString`, others by `what()`.
QString errorText(const std::exception& error);
QString errorText(std::exception_ptr error);
