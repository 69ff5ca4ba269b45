#pragma once

#include "platform/tarvo_error.h"

// An entry whose data does not match its directory record: size, CRC-32 or deflate stream.
class ZipEntryError : public FormatError {
public:
    using FormatError::FormatError;
};
