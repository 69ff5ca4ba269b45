#pragma once

#include "platform/tarvo_error.h"

// A markup text that is not well-formed XML. Kept apart from other format errors because
// readers fall back (to the HTML parser, to a plain read) on exactly this one.
class XmlFormatError : public FormatError {
public:
    using FormatError::FormatError;
};
