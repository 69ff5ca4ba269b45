#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <array>

enum class Brightness { light, dark };

// The interface's colours: the 46 roles of the Material 3 colour system for one
// brightness. A role named "onX" is the colour of text and icons drawn on role X.
class ColorScheme {
public:
    static constexpr int roleCount = 46;
    // The roles in their fixed order (the order stored palettes list them in).
    static const QStringList& roleNames();
    static int roleIndex(const QString& role); // -1 for a name that is no role

    ColorScheme() = default;
    ColorScheme(Brightness brightness, std::array<QColor, roleCount> colors)
        : brightness_(brightness), colors_(colors) {}

    Brightness brightness() const { return brightness_; }
    // Throws ArgumentError for a name that is no role.
    QColor role(const QString& name) const;
    void setRole(const QString& name, QColor color);
    const std::array<QColor, roleCount>& colors() const { return colors_; }

    QColor primary() const { return role(QStringLiteral("primary")); }
    QColor surface() const { return role(QStringLiteral("surface")); }
    QColor onSurface() const { return role(QStringLiteral("onSurface")); }

    // The roles mapped onto the widget toolkit's palette.
    QPalette toPalette() const;

    bool operator==(const ColorScheme& other) const = default;

private:
    Brightness brightness_ = Brightness::light;
    std::array<QColor, roleCount> colors_{};
};
