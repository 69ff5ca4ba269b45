#pragma once

#include <exception>

// A conditional write the store refused: the file on the server is no longer the one the
// caller read (an ETag, a revision, or a file that was to be absent).
class CloudWriteConflict : public std::exception {
public:
    const char* what() const noexcept override { return "The file on the server changed since it was read"; }
};
