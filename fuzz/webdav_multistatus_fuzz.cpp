// Any bytes as the body of a PROPFIND answer: read and checked into entries or a reason;
// every entry's path names the same bytes again when a request is made for it.
#include "app/service/cloud/webdav_multistatus_reader.h"
#include "fuzz/fuzz_support.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const WebdavMultistatusReader::Result result = WebdavMultistatusReader::read(fuzz::bytes(data, size));
    if (!result.invalidReason.isEmpty() && !result.entries.isEmpty()) {
        std::abort(); // a rejected answer never yields entries
    }
    if (result.brokenOff && result.invalidReason.isEmpty()) {
        std::abort(); // a listing broken off is never taken as it stands
    }
    for (const WebdavEntry& entry : result.entries) {
        QByteArrayList encoded;
        for (const QString& segment : entry.hrefPath.split(QLatin1Char('/'))) {
            encoded.append(WebdavMultistatusReader::encodeSegment(segment).toPercentEncoding());
        }
        if (WebdavMultistatusReader::decodePath(encoded.join('/')) != entry.hrefPath) {
            std::abort(); // a path that would fetch another file
        }
    }
    return 0;
}
