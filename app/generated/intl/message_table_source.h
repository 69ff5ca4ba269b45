#pragma once

#include "platform/message_lookup.h"

// Expands a table's .def list into MessageLookup::Source pairs:
//
//   constexpr MessageLookup::Source pairs[] = {
//   #include "app/generated/intl/messages_xx.def"
//   };
//
// The keys and texts stay in static storage; the table refers to them without copying.
#define TARVO_MESSAGE(key, text) MessageLookup::Source{u"" #key, u"" text, false},
#define TARVO_MESSAGE_RENAMED(key, accessor, text) MessageLookup::Source{u"" #key, u"" text, false},
#define TARVO_MESSAGE_ARGS(key, pattern) MessageLookup::Source{u"" #key, u"" pattern, true},
