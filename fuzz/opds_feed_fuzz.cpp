// Any bytes as an OPDS feed and as an OpenSearch description: read into entries, a
// template or a FormatError, never more.
#include "app/service/cloud/opds_feed_reader.h"
#include "app/service/cloud/opds_service.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString base = QStringLiteral("http://127.0.0.1:8080/opds/root.xml");
    try {
        const OpdsFeed feed = OpdsFeedReader::parseFeed(bytes, base);
        if (feed.entries.size() > OpdsFeedReader::maxEntries) {
            std::abort();
        }
        for (const OpdsEntry& entry : feed.entries) {
            OpdsService::entryToCloudFileInfo(entry);
        }
        feed.nextPageUrl();
    } catch (const FormatError&) {
    }
    try {
        if (const auto found = OpdsFeedReader::openSearchTemplate(bytes, base)) {
            OpdsFeedReader::buildSearchUrl(*found, QStringLiteral("a b"));
        }
    } catch (const FormatError&) {
    }
    return 0;
}
