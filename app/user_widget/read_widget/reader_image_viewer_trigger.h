#pragma once

#include "reader_core/src/enum_by_name.h"

// Which gesture opens the image viewer on a book's picture.
enum class ReaderImageViewerTrigger { tap, longPress, disabled };

inline constexpr std::array<const char*, 3> readerImageViewerTriggerNames = {"tap", "longPress", "disabled"};

inline QString readerImageViewerTriggerText(ReaderImageViewerTrigger trigger)
{
    return QStringLiteral("ReaderImageViewerTrigger.") + enumName(readerImageViewerTriggerNames, trigger);
}
