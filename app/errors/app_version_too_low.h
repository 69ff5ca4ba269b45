#pragma once

#include <exception>

// The cloud database was written by a newer version of the application.
class AppVersionTooLow : public std::exception {
public:
    const char* what() const noexcept override { return "AppVersionTooLow"; }
};
