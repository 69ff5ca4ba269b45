/*
 * Holds a sort choice for one scope and converts it to and from a database row. The constructor
 * checks the combination of values and throws, so an object that exists is valid; fromMap checks
 * the flags itself and leaves the texts to the constructor.
 */
#include "app/model/stream_sort_setting.h"

#include "platform/tarvo_error.h"

StreamSortSetting::StreamSortSetting(QString method, QString scopeId, bool ascending, bool localOnly, QString mode)
    : scopeId_(std::move(scopeId)), mode_(std::move(mode)), method_(std::move(method)), ascending_(ascending),
      localOnly_(localOnly)
{
    static const QStringList methods = {QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("modifiedTime"),
                                        QStringLiteral("readTime")};
    // The checks read the members because the parameters have been moved from.
    const bool validMode = mode_ == QLatin1String("global") || mode_ == QLatin1String("individual");
    // The scope "global" must have mode "global" and can't be local only. Other scopes may use
    // either mode.
    const bool validGlobal =
        scopeId_ != QLatin1String("global") || (mode_ == QLatin1String("global") && !localOnly_);
    if (scopeId_.isEmpty() || !validMode || !methods.contains(method_) || !validGlobal) {
        throw FormatError(QStringLiteral("Invalid stream sort setting"));
    }
}

StreamSortSetting StreamSortSetting::fromMap(const QVariantMap& row)
{
    const auto flag = [](const QVariant& value) -> std::optional<bool> {
        // A missing or NULL column fails the conversion, and 2 fails the range test; both give no
        // value, so a bad flag is refused rather than read as false.
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || (number != 0 && number != 1)) {
            return std::nullopt;
        }
        return number == 1;
    };
    const auto ascending = flag(row.value(QStringLiteral("sort_ascending")));
    const auto localOnly = flag(row.value(QStringLiteral("local_only")));
    if (!ascending || !localOnly) {
        throw FormatError(QStringLiteral("Invalid stream sort flags"));
    }
    // A missing text column arrives as an empty string, which the constructor rejects.
    return StreamSortSetting(row.value(QStringLiteral("sort_method")).toString(),
                             row.value(QStringLiteral("scope_id")).toString(), *ascending, *localOnly,
                             row.value(QStringLiteral("sort_mode")).toString());
}

QVariantMap StreamSortSetting::toMap() const
{
    // Flags are written as 1 and 0, the two numbers fromMap accepts.
    return {{QStringLiteral("scope_id"), scopeId_},
            {QStringLiteral("sort_mode"), mode_},
            {QStringLiteral("sort_method"), method_},
            {QStringLiteral("sort_ascending"), ascending_ ? 1 : 0},
            {QStringLiteral("local_only"), localOnly_ ? 1 : 0}};
}

bool StreamSortSetting::containsKey(const QString& key)
{
    // An exact, case-sensitive match on two setting keys, which differ from the column names used
    // above.
    return key == QLatin1String("streamSortMethod") || key == QLatin1String("streamSortAscending");
}
