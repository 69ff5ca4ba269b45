/*
 * Turns sequential device reads into positioned reads on a blocking reader, never asking past the
 * known size.
 */
#include "app/service/pdf_range_device.h"

#include "app/service/pdf_blocking_reader.h"

#include <algorithm>

PdfRangeDevice::PdfRangeDevice(qint64 size, std::shared_ptr<PdfBlockingReader> reader)
    : size_(std::max<qint64>(0, size)), reader_(std::move(reader))
{
}

qint64 PdfRangeDevice::readData(char* data, qint64 maxSize)
{
    const qint64 position = pos();
    if (position >= size_ || maxSize <= 0) {
        return position >= size_ ? -1 : 0;
    }
    // At position 90 of 100, a request for 64 bytes becomes 10.
    const qint64 length = std::min(maxSize, size_ - position);
    return reader_->read(data, position, length);
}
