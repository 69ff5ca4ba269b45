#pragma once

#include "platform/message_lookup.h"

// The Japanese table, locale name "ja"; built on first use and kept.
namespace messages_ja {
const MessageLookup& messages();
}
