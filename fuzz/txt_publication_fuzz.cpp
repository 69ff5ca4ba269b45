// Any bytes as a TXT book opened as the reader opens it: encoding detection, the index
// worker with a chapter rule, the block cache, then every block read back as a section and
// every contents entry resolved. Byte 0 picks whether words are counted.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_publication.h"

namespace {

QCoro::Task<> readAll(QString path, bool countWords)
{
    const std::vector<TxtRecognitionRule> rules = {TxtRecognitionRule::fromMap(
        {{"rule_id", "chapter"}, {"target", "chapter"}, {"source", "content"},
         {"pattern", "^\\s*(Chapter\\s+\\d+.*|第.{1,9}[章节回].*)$"}, {"groupIndex", 1}})};
    std::shared_ptr<TxtPublication> book = co_await TxtPublication::open(path, rules, countWords);
    std::exception_ptr failure;
    try {
        co_await book->waitForIndex();
        const QList<PublicationSection> sections = book->sections();
        for (int index = 0; index < sections.size() && index < 64; ++index) {
            co_await book->loadSection(index);
        }
        for (const PublicationTocItem& item : book->toc()) {
            if (item.href) {
                co_await book->resolve(item.href->toString());
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await book->close();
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
    const QString path = fuzz::writeInput(data + 1, size - 1, QStringLiteral("input.txt"));
    try {
        fuzz::runBlocking(readAll(path, data[0] & 1));
    } catch (const TarvoError&) {
    }
    return 0;
}
