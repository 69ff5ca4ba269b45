// Any bytes as a Markdown file, built into the chapters of its book.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/markdown/markdown_book_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        MarkdownBookBuilder::build(fuzz::bytes(data, size), QStringLiteral("README.md"));
    } catch (const TarvoError&) {
    }
    return 0;
}
