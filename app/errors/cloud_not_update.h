#pragma once

#include <exception>

// The backend's library database needs a schema upgrade that was not made.
class CloudNotUpdate : public std::exception {
public:
    const char* what() const noexcept override { return "CloudNotUpdate"; }
};
