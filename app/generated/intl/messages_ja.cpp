/*
 * Expands the Japanese .def list at compile time into key and text pairs, which the first
 * messages() call wraps in a table.
 */
#include "app/generated/intl/messages_ja.h"

#include "app/generated/intl/message_table_source.h"

namespace {

constexpr MessageLookup::Source notInlinedMessages[] = {
#include "app/generated/intl/messages_ja.def"
};

} // namespace

namespace messages_ja {

const MessageLookup& messages()
{
    static const MessageLookup table(QStringLiteral("ja"), notInlinedMessages);
    return table;
}

} // namespace messages_ja
