#pragma once

#include <QRgb>

// A colour in hue, chroma and tone: CAM16 hue and chroma under the standard viewing
// conditions (D65, 50 L* background, average surround) and CIE L* as tone. The basis of
// the Material 3 tonal palettes.
class HctColor {
public:
    static HctColor fromArgb(QRgb argb);
    // The sRGB colour of that hue and tone whose chroma comes closest to the asked one
    // (colours out of gamut lose chroma, never hue or tone).
    static QRgb solveToArgb(double hue, double chroma, double tone);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double tone() const { return tone_; }

private:
    HctColor(double hue, double chroma, double tone) : hue_(hue), chroma_(chroma), tone_(tone) {}

    double hue_;
    double chroma_;
    double tone_;
};
