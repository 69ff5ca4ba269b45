// Any bytes as an image book turned into a comic: byte 0 picks an EPUB (unpacked, its
// package, spine, contents and image references followed) or a MOBI (its image records
// written out); the rest is the file. The working folders are cleaned after each run.
#include "app/service/convert_epub_to_comic.h"
#include "app/service/convert_mobi_to_comic.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

template <typename Converter>
QCoro::Task<> convert(QString path)
{
    Converter converter;
    std::exception_ptr failure;
    try {
        co_await converter.convert(path);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await converter.cleanUp();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fuzz::ensureHome();
    fuzz::ensureApplication();
    const bool epub = data[0] & 1;
    const QString path = fuzz::writeInput(data + 1, size - 1, epub ? QStringLiteral("input.epub") : QStringLiteral("input.mobi"));
    try {
        fuzz::runBlocking(epub ? convert<EpubToComicConverter>(path) : convert<MobiToComicConverter>(path));
    } catch (const TarvoError&) {
    }
    return 0;
}
