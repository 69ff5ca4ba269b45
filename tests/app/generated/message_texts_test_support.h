#pragma once

#include "app/generated/l10n.h"

#include <QString>

#include <utility>
#include <vector>

// What each accessor without arguments gives, next to the key it stands for, in key order.
// The table holds plain pointers: a thousand QString temporaries in one function take the
// compiler minutes under the sanitizers.
inline std::vector<std::pair<QString, QString>> accessorTexts(const S& s)
{
    struct Accessor {
        const char16_t* key;
        QString (S::*text)() const;
    };
#define TARVO_MESSAGE(key, text) Accessor{u"" #key, &S::key},
#define TARVO_MESSAGE_RENAMED(key, accessor, text) Accessor{u"" #key, &S::accessor},
#define TARVO_MESSAGE_ARGS(key, pattern)
    static constexpr Accessor accessors[] = {
#include "app/generated/intl/messages_en.def"
    };
#undef TARVO_MESSAGE
#undef TARVO_MESSAGE_RENAMED
#undef TARVO_MESSAGE_ARGS
    std::vector<std::pair<QString, QString>> texts;
    texts.reserve(std::size(accessors));
    for (const Accessor& accessor : accessors) {
        texts.emplace_back(QString::fromUtf16(accessor.key), (s.*accessor.text)());
    }
    return texts;
}
