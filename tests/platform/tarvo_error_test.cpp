/*
 * Pins the text that errorText() gives for the platform error types and for a plain standard
 * exception. Each error is packed in an exception_ptr, so its static type is gone when the text is
 * made. A std::runtime_error has no kind prefix and shows only its what().
 */
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

TEST(TarvoError, TextFormsCarryTheKindPrefix)
{
    // Extras follow the message: an offset adds "(at offset 12)", while source text goes on a new
    // line, cut here from 100 characters to 75 plus "...". An empty message loses the colon as
    // well.
    const std::vector<std::pair<std::exception_ptr, QString>> cases = {
        {std::make_exception_ptr(FormatError("Invalid desktop window state")),
         "FormatException: Invalid desktop window state"},
        {std::make_exception_ptr(FormatError("Bad byte", std::nullopt, 12)), "FormatException: Bad byte (at offset 12)"},
        {std::make_exception_ptr(FormatError("Bad JSON", QString(100, 'a'))),
         "FormatException: Bad JSON\n" + QString(75, 'a') + "..."},
        {std::make_exception_ptr(FormatError("")), "FormatException"},
        {std::make_exception_ptr(UnsupportedError("DRM-protected Kindle book")),
         "Unsupported operation: DRM-protected Kindle book"},
        {std::make_exception_ptr(StateError("Startup guard disposed")), "Bad state: Startup guard disposed"},
        {std::make_exception_ptr(RangeError("Index out of range")), "RangeError: Index out of range"},
        {std::make_exception_ptr(ArgumentError("Unknown key")), "Invalid argument(s): Unknown key"},
        {std::make_exception_ptr(FileSystemError("Cannot open file", "/x")),
         "FileSystemException: Cannot open file, path = '/x'"},
        {std::make_exception_ptr(std::runtime_error("plain")), "plain"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errorText(error), text);
    }
}

TEST(TarvoError, WhatMatchesTheTextFormAndTheMessageStaysBare)
{
    const StateError error(QStringLiteral("Closed"));
    // STREQ compares the characters; EXPECT_EQ on what() would compare two pointers.
    EXPECT_STREQ(error.what(), "Bad state: Closed");
    EXPECT_EQ(error.message(), "Closed");
}
