/*
 * Builds the bar layout from stored strings by walking six slots in a fixed order, top row first,
 * and parsing each slot's text into an item.
 */
#include "app/model/reader_info_bar_config.h"

namespace {

struct Slot {
    const char* key;
    const char* fallback;
};

// Row order fixes the position: fromStored() sends the first three to the top bar and the rest to
// the bottom.
constexpr std::array<Slot, 6> kSlots{{
    {"novelInfoBarTopLeft", "chapterTitle"},
    {"novelInfoBarTopCenter", "empty"},
    {"novelInfoBarTopRight", "empty"},
    {"novelInfoBarBottomLeft", "battery"},
    {"novelInfoBarBottomCenter", "chapterProgress"},
    {"novelInfoBarBottomRight", "time"},
}};

} // namespace

const QStringList& ReaderInfoBarConfig::slotKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const Slot& slot : kSlots) {
            list << QString::fromLatin1(slot.key);
        }
        return list;
    }();
    return keys;
}

QString ReaderInfoBarConfig::slotDefault(const QString& key)
{
    for (const Slot& slot : kSlots) {
        if (key == QLatin1String(slot.key)) {
            return QString::fromLatin1(slot.fallback);
        }
    }
    return QStringLiteral("empty");
}

ReaderInfoBarConfig ReaderInfoBarConfig::fromStored(const QMap<QString, QString>& stored)
{
    ReaderInfoBarConfig config;
    for (qsizetype i = 0; i < slotKeys().size(); ++i) {
        const QString& key = slotKeys()[i];
        const QString fallback = slotDefault(key);
        // The parsed fallback is dereferenced on each pass, even when the stored text parses, so
        // each fallback in kSlots must be a name tryParse() knows.
        const ReaderInfoBarItem item = ReaderInfoBarItems::tryParse(stored.value(key, fallback))
                                           .value_or(*ReaderInfoBarItems::tryParse(fallback));
        (i < 3 ? config.top : config.bottom)[static_cast<size_t>(i % 3)] = item;
    }
    return config;
}
