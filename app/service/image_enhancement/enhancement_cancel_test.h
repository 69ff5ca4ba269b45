#pragma once

#include <functional>

// Asked between tiles and row bands. On the worker thread it also takes in the messages
// that arrived meanwhile, so a "cancel" lands between two steps of a running job.
using EnhancementCancelTest = std::function<bool()>;
