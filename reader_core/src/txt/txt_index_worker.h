#pragma once

#include "platform/worker_thread.h"

// The indexing worker of a TXT book. Its start message: "path", "rules" (rule maps),
// "encoding" (index to force, or none), "blockCodeUnits", "readChunkSize", "countWords".
// It sends the first message (encoding, bom, length, modified, title, author), progress
// messages with new "blocks" and "chapters", a final one with "complete" and
// "wordCount", or {"error": text}.
void runTxtIndexWorker(WorkerPort& port, WorkerMessage start);
