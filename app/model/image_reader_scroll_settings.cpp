/*
 * Parses a width setting, ignoring spaces around the number.
 */
#include "app/model/image_reader_scroll_settings.h"

#include "platform/tarvo_error.h"

#include <algorithm>

int ImageReaderScrollSettings::parseWidth(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        throw FormatError(QStringLiteral("Not a width: %1").arg(text));
    }
    // Clamped in 64 bits before narrowing, so 5000000000 gives 3840 and not a wrapped number.
    return int(std::clamp<qlonglong>(value, kMinWidth, kMaxWidth));
}
