#pragma once

#include <QString>

// The width setting of the image readers' large-screen scroll optimisation.
class ImageReaderScrollSettings {
public:
    static constexpr int kMinWidth = 320;
    static constexpr int kMaxWidth = 3840;
    // The integer in the text clamped to 320..3840; FormatError when it is no integer.
    static int parseWidth(const QString& text);
};
