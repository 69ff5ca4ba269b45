#include "platform/tarvo_error.h"

const char* TarvoError::what() const noexcept
{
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
