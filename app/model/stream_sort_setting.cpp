#include "app/model/stream_sort_setting.h"

#include "platform/tarvo_error.h"

#include <QStringList>

StreamSortSetting::StreamSortSetting(QString method, QString scopeId, bool ascending, bool localOnly, QString mode)
    : scopeId_(std::move(scopeId)), mode_(std::move(mode)), method_(std::move(method)), ascending_(ascending),
      localOnly_(localOnly)
{
    static const QStringList modes{QStringLiteral("global"), QStringLiteral("individual")};
    static const QStringList methods{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("modifiedTime"),
                                     QStringLiteral("readTime")};
    const bool global = scopeId_ == QStringLiteral("global");
    if (scopeId_.isEmpty() || !modes.contains(mode_) || !methods.contains(method_)
        || (global && (mode_ != QStringLiteral("global") || localOnly_))) {
        throw FormatError(QStringLiteral("Invalid stream sort setting"));
    }
}

StreamSortSetting StreamSortSetting::fromMap(const QVariantMap& row)
{
    const QVariant ascending = row.value(QStringLiteral("sort_ascending"));
    const QVariant localOnly = row.value(QStringLiteral("local_only"));
    auto flag = [](const QVariant& value, bool& ok) {
        const qlonglong number = value.toLongLong(&ok);
        ok = ok && (number == 0 || number == 1);
        return number == 1;
    };
    bool ascendingOk = false;
    bool localOk = false;
    const bool ascendingFlag = flag(ascending, ascendingOk);
    const bool localFlag = flag(localOnly, localOk);
    if (!ascendingOk || !localOk) {
        throw FormatError(QStringLiteral("Invalid stream sort flags"));
    }
    return StreamSortSetting(row.value(QStringLiteral("sort_method")).toString(), row.value(QStringLiteral("scope_id")).toString(),
                             ascendingFlag, localFlag, row.value(QStringLiteral("sort_mode")).toString());
}

QVariantMap StreamSortSetting::toMap() const
{
    return QVariantMap{{QStringLiteral("scope_id"), scopeId_},
                       {QStringLiteral("sort_mode"), mode_},
                       {QStringLiteral("sort_method"), method_},
                       {QStringLiteral("sort_ascending"), ascending_ ? 1 : 0},
                       {QStringLiteral("local_only"), localOnly_ ? 1 : 0}};
}
