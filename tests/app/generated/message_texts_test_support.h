#pragma once

#include "app/generated/l10n.h"

#include <QString>

#include <utility>
#include <vector>

// What each accessor without arguments gives, next to the key it stands for, in key order.
inline std::vector<std::pair<QString, QString>> accessorTexts(const S& s)
{
    std::vector<std::pair<QString, QString>> texts;
#define TARVO_MESSAGE(key, text) texts.emplace_back(QStringLiteral(#key), s.key());
#define TARVO_MESSAGE_RENAMED(key, accessor, text) texts.emplace_back(QStringLiteral(#key), s.accessor());
#define TARVO_MESSAGE_ARGS(key, pattern)
#include "app/generated/intl/messages_en.def"
#undef TARVO_MESSAGE
#undef TARVO_MESSAGE_RENAMED
#undef TARVO_MESSAGE_ARGS
    return texts;
}
