/*
 * Turns errors into text and into a kind that callers can branch on. Each error class builds its
 * own text, and what() derives from it, so both forms agree. The free functions take any
 * exception, by reference or by pointer, and recognise the program's own errors by a dynamic cast.
 */
#include "platform/tarvo_error.h"

const char* TarvoError::what() const noexcept
{
    // Built at the first call and kept in the object, because the returned pointer must outlive
    // this function; it lasts as long as the error does.
    if (what_.isEmpty()) {
        what_ = toString().toUtf8();
    }
    return what_.constData();
}

QString FormatError::toString() const
{
    QString report = message().isEmpty() ? QStringLiteral("FormatException")
                                         : QStringLiteral("FormatException: ") + message();
    if (offset_) {
        report += QStringLiteral(" (at offset %1)").arg(*offset_);
    }
    if (source_) {
        QString shown = *source_;
        // A source of up to 78 characters is shown whole; a longer one is cut to 75 plus three
        // dots, again 78.
        if (shown.size() > 78) {
            shown = shown.left(75) + QStringLiteral("...");
        }
        report += QLatin1Char('\n') + shown;
    }
    return report;
}

QString UnsupportedError::toString() const
{
    return QStringLiteral("Unsupported operation: ") + message();
}

QString StateError::toString() const
{
    return QStringLiteral("Bad state: ") + message();
}

QString RangeError::toString() const
{
    return QStringLiteral("RangeError: ") + message();
}

QString ArgumentError::toString() const
{
    return QStringLiteral("Invalid argument(s): ") + message();
}

const char* cloudErrorKindName(CloudErrorKind kind)
{
    switch (kind) {
    case CloudErrorKind::other:
        return "other";
    case CloudErrorKind::notFound:
        return "notFound";
    case CloudErrorKind::isFolder:
        return "isFolder";
    case CloudErrorKind::loginRefused:
        return "loginRefused";
    case CloudErrorKind::throttled:
        return "throttled";
    case CloudErrorKind::transient:
        return "transient";
    case CloudErrorKind::cancelled:
        return "cancelled";
    case CloudErrorKind::unsupported:
        return "unsupported";
    case CloudErrorKind::conflict:
        return "conflict";
    case CloudErrorKind::damagedAnswer:
        return "damagedAnswer";
    }
    // Reached only by a value outside the enumerators, as the switch has no default.
    return "other";
}

CloudErrorKind cloudErrorKind(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const TarvoError*>(&error)) {
        return own->kind();
    }
    return CloudErrorKind::other;
}

CloudErrorKind cloudErrorKind(std::exception_ptr error)
{
    if (!error) {
        return CloudErrorKind::other;
    }
    try {
        // An exception_ptr gives no direct access to its exception, so it is rethrown and caught
        // here to reach the overload above.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return cloudErrorKind(e);
    } catch (...) {
        return CloudErrorKind::other;
    }
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const TarvoError*>(&error)) {
        return own->toString();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    if (!error) {
        // No error gives an empty text, distinct from the fixed text for a thrown object that is
        // no std::exception.
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
