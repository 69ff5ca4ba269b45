/*
 * Passes each chunk to the open file in one write, and turns a short write into a FileSystemError.
 */
#include "app/service/archive/seven_zip_chunk_sink.h"

#include "platform/file_system_error.h"

namespace detail {

void SevenZipFileSink::add(const uint8_t* data, qint64 size)
{
    if (file_.write(reinterpret_cast<const char*>(data), size) != size) {
        throw FileSystemError(QStringLiteral("Cannot write file"), file_.fileName(), file_.errorString());
    }
}

} // namespace detail
