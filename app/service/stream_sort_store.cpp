#include "app/service/stream_sort_store.h"

#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

namespace {

const QString methodKey = QStringLiteral("streamSortMethod");
const QString ascendingKey = QStringLiteral("streamSortAscending");

bool parseDirection(const QString& text)
{
    if (text != QLatin1String("true") && text != QLatin1String("false")) {
        throw FormatError(QStringLiteral("Invalid sort direction"));
    }
    return text == QLatin1String("true");
}

} // namespace

QCoro::Task<StreamSortSetting> StreamSortStore::readGlobal(PreferencesStore& preferences)
{
    const QString method = preferences.getString(methodKey).value_or(QStringLiteral("name"));
    const bool ascending = parseDirection(preferences.getString(ascendingKey).value_or(QStringLiteral("true")));
    co_return StreamSortSetting(method, QStringLiteral("global"), ascending);
}

QCoro::Task<> StreamSortStore::writeGlobalField(PreferencesStore& preferences, QString key, QString value)
{
    if (key == methodKey) {
        StreamSortSetting(value, QStringLiteral("global")); // validates
    } else if (key == ascendingKey) {
        parseDirection(value);
    } else {
        throw ArgumentError(QStringLiteral("Not a stream sort key: ") + key);
    }
    co_await preferences.setString(key, value);
}
