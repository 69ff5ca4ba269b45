#pragma once

#include "platform/tarvo_error.h"

// An entry whose path would leave the extraction folder: a ".." or absolute name, or a
// link or file standing where a folder of the path should be.
class OutsideDestinationError : public FormatError {
public:
    using FormatError::FormatError;
};
