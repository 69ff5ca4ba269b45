// Any bytes as the body of a PROPFIND answer: read and checked into entries or a reason.
#include "app/service/cloud/webdav_multistatus_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const WebdavMultistatusReader::Result result = WebdavMultistatusReader::read(fuzz::bytes(data, size));
    if (!result.invalidReason.isEmpty() && !result.entries.isEmpty()) {
        std::abort(); // a rejected answer never yields entries
    }
    if (result.brokenOff && result.invalidReason.isEmpty()) {
        std::abort(); // a listing broken off is never taken as it stands
    }
    return 0;
}
