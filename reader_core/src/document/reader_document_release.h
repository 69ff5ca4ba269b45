#pragma once

#include "reader_core/src/document/reader_document.h"

#include <QtGlobal>

// Lets go of a parsed section. A large section's tree is hundreds of thousands of nodes
// and its freeing holds the thread for tens of milliseconds, too long for the UI thread
// between two frames: when the caller holds the last reference and is on the app's
// thread, the tree is freed on a background thread instead, in the order released.
// Elsewhere, or while others still hold it, this is a plain reset.
//
// Safe because nothing in a document is shared but through atomic counts: its strings
// and attribute lists are implicitly shared (a copy elsewhere keeps its own reference),
// and a TXT block's registry entry leaves under its own lock.
void releaseDocumentAside(ReaderDocumentPtr document);

// The same for anything else a pass built and no longer needs (a section's computed
// styles): `held` is freed on the release thread from the app's thread, in place
// elsewhere. Its holder must be the only one, and nothing on this thread may still read
// what it frees through a plain pointer.
void releaseAside(std::shared_ptr<const void> held);

// glibc keeps small freed blocks aside and merges them all at the next large allocation:
// after a long section's hundreds of thousands of blocks that one merge takes tens of
// milliseconds, wherever it falls. Called after each slice of freeing, it merges what that
// slice freed, a few milliseconds at most.
void mergeFreedBlocks();

// Blocks until everything released so far is freed (measuring the heap, tests).
void waitForDocumentReleases();

// Trees and other holders handed to the background thread so far in this process.
quint64 documentsReleasedAside();
