/*
 * Expands the Traditional Chinese .def list at compile time into key and text pairs, which the
 * first messages() call wraps in a table.
 */
#include "app/generated/intl/messages_zh_TW.h"

#include "app/generated/intl/message_table_source.h"

namespace {

constexpr MessageLookup::Source notInlinedMessages[] = {
#include "app/generated/intl/messages_zh_TW.def"
};

} // namespace

namespace messages_zh_TW {

const MessageLookup& messages()
{
    static const MessageLookup table(QStringLiteral("zh_TW"), notInlinedMessages);
    return table;
}

} // namespace messages_zh_TW
