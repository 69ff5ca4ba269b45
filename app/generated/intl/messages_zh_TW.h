#pragma once

#include "platform/message_lookup.h"

// The Traditional Chinese table (Taiwan), locale name "zh_TW"; built on first use and kept.
namespace messages_zh_TW {
const MessageLookup& messages();
}
