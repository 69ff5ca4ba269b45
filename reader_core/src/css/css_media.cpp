/*
 * Tests a parsed media query list against the viewport, the base font size and the dark setting.
 * The list holds as soon as one query does; a query needs its media type and all its features to
 * hold, and stops looking at the first that fails.
 */
#include "reader_core/src/css/css_media.h"

#include "reader_core/src/css/css_length.h"

namespace {

bool queryMatches(const CssMediaQuery& query, const CssEnvironment& env)
{
    // Returned before the negation at the end, which would turn this false into true.
    if (query.invalid) {
        return false;
    }
    bool result = query.type.isEmpty() || query.type == QLatin1String("all") || query.type == QLatin1String("screen");
    for (const CssMediaFeature& feature : query.features) {
        if (!result) {
            break;
        }
        const QString value = feature.value.trimmed();
        const QString& name = feature.name;
        if (name == QLatin1String("prefers-color-scheme")) {
            result = value == (env.dark ? QLatin1String("dark") : QLatin1String("light"));
        } else if (name == QLatin1String("orientation")) {
            // A square viewport counts as landscape.
            result = value == (env.width >= env.height ? QLatin1String("landscape") : QLatin1String("portrait"));
        } else if (name.contains(QLatin1String("width")) || name.contains(QLatin1String("height"))) {
            const double measured = name.contains(QLatin1String("width")) ? env.width : env.height;
            // An em here is the base font size, and % refers to the measured side.
            const auto length = CssLength::resolve(QStringView(value), env, env.fontSize, measured);
            if (!length) {
                result = false;
            } else if (name.startsWith(QLatin1String("min-"))) {
                result = measured >= *length;
            } else if (name.startsWith(QLatin1String("max-"))) {
                result = measured <= *length;
            } else {
                result = measured == *length;
            }
        } else {
            result = false;
        }
    }
    // The negation covers type and features together: "not screen" fails because "screen" held.
    return query.negated ? !result : result;
}

} // namespace

bool cssMediaMatches(const CssMediaQueryList& list, const CssEnvironment& environment)
{
    if (list.empty()) {
        return true;
    }
    for (const CssMediaQuery& query : list) {
        if (queryMatches(query, environment)) {
            return true;
        }
    }
    return false;
}
