#pragma once

#include "reader_core/src/css/css_environment.h"

#include <QString>
#include <QStringView>

#include <optional>

// Lengths stay texts in computed styles; each reader turns them into pixels here with
// the font size and the reference length it knows (for %).
class CssLength {
public:
    static std::optional<double> resolve(const std::optional<QString>& text, const CssEnvironment& environment,
                                         double fontSize, double reference);
    static std::optional<double> resolve(QStringView text, const CssEnvironment& environment, double fontSize,
                                         double reference);
};
