#pragma once

#include "platform/message_lookup.h"

// The Simplified Chinese table, locale name "zh"; built on first use and kept.
namespace messages_zh {
const MessageLookup& messages();
}
