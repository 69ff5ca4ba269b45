/*
 * Expands the English .def list at compile time into key and text pairs, which the first
 * messages() call wraps in a table.
 */
#include "app/generated/intl/messages_en.h"

#include "app/generated/intl/message_table_source.h"

namespace {

constexpr MessageLookup::Source notInlinedMessages[] = {
#include "app/generated/intl/messages_en.def"
};

} // namespace

namespace messages_en {

const MessageLookup& messages()
{
    static const MessageLookup table(QStringLiteral("en"), notInlinedMessages);
    return table;
}

} // namespace messages_en
