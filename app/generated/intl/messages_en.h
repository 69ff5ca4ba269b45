#pragma once

#include "platform/message_lookup.h"

// The English table, locale name "en"; built on first use and kept.
namespace messages_en {
const MessageLookup& messages();
}
