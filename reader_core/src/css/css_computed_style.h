#pragma once

#include "reader_core/src/css/css_value_map.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The computed style of one element or pseudo-element: value texts by lower-case
// property (shorthands expanded), the properties that some declaration set, and the
// text decoration lines in effect. Immutable; readers resolve lengths themselves.
class CssComputedStyle {
public:
    CssComputedStyle(const CssValueMap& values, QSet<QString> declared, QStringList decorationLines)
        : values_(values.compacted()), declared_(std::move(declared)), decorationLines_(std::move(decorationLines))
    {
    }
    // Takes a map without gaps as it is, saving the copy.
    CssComputedStyle(CssValueMap&& values, QSet<QString> declared, QStringList decorationLines)
        : values_(values.hasGaps() ? values.compacted() : std::move(values)), declared_(std::move(declared)),
          decorationLines_(std::move(decorationLines))
    {
    }

    const CssValueMap& values() const { return values_; }
    const QSet<QString>& declared() const { return declared_; }
    // Out of "underline", "overline" and "line-through", each at most once.
    const QStringList& decorationLines() const { return decorationLines_; }

    std::optional<QString> operator[](QStringView property) const
    {
        const CssValuePtr* value = values_.find(property);
        return value ? std::optional<QString>((*value)->text()) : std::nullopt;
    }
    const CssValue* value(QStringView property) const
    {
        const CssValuePtr* value = values_.find(property);
        return value ? value->get() : nullptr;
    }
    QStringList urls(QStringView property) const
    {
        const CssValue* v = value(property);
        return v ? v->urls() : QStringList();
    }

    bool visible() const
    {
        const auto visibility = (*this)[u"visibility"];
        return !(visibility == QLatin1String("hidden") || visibility == QLatin1String("collapse"));
    }
    bool hidden() const { return (*this)[u"display"] == QLatin1String("none"); }
    bool isBlock() const;

private:
    CssValueMap values_;
    QSet<QString> declared_;
    QStringList decorationLines_;
};

using CssComputedStylePtr = std::shared_ptr<const CssComputedStyle>;
