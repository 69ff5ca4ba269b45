#pragma once

// The character pairs of the script conversion, one UTF-16 code unit per character.
extern const char16_t* const kPairedSimplified;
extern const char16_t* const kPairedTraditional;
extern const int kPairedCount;
// Source and target alternate.
extern const char16_t* const kOneWaySimplified;
extern const int kOneWayCount;
