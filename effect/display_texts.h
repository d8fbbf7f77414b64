// The texts the host shows for parameter values: the name tables the
// effect's own texts are made of, the names of musical lengths, and the one
// normalisation every text passes through (capitals, with the unit suffixes
// written as units are written).
//
// Constant data and pure functions, usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq {

// Every text of the effect's own is printed into a buffer of this size, so
// it holds at most 23 characters, whatever a table or a name holds.
inline constexpr size_t kDisplayTextBytes = 24;

// Stut Rate, by its step 0..9.
inline constexpr const char* stutRateNames[10] = {"1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "1/64", "1/128"};
// Rev Length, by Speed (1/16, 1/32), then by its step 0..2.
inline constexpr const char* revLengthNames[2][3] = {
    {"1/4", "1/8", "1/16"},
    {"1/8", "1/16", "1/32"},
};
// Gate Grid, by its step 0..6.
inline constexpr const char* gateGridNames[7] = {"1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "1/64"};
// Cut-Up Move below the switch point: the name of the mean slice length.
inline constexpr const char* cutUpMoveNames[4] = {"1/2 BAR", "3/8 BAR", "1/4 BAR", "1/8 BAR"};
// The mean slice length (beats) each of cutUpMoveNames stands for.
inline constexpr double cutUpMoveBeats[4] = {2, 1.5, 1, 0.5};
// Cut-Up Fill, by its option 0..4.
inline constexpr const char* cutUpFillNames[5] = {"EVERY 4", "EVERY 2", "HALF", "MOST", "NONSTOP"};
// Bank A..F, as shown while store mode is armed.
inline constexpr const char* bankNames[6] = {"FACTORY", "USER", "USER", "USER", "MOVES", "ACCENTS"};

// A unit as the capitals make it, and as it is written.
struct UnitSuffixFix {
    const char* upper;
    const char* written;
};
// Tried in this order (" KHZ" before " HZ").
inline constexpr UnitSuffixFix unitSuffixFixes[4] = {
    {" KHZ", " kHz"},
    {" HZ", " Hz"},
    {" MS", " ms"},
    {" DB", " dB"},
};

// The name of a musical length of n sixteenths (an entry of the Cut-Up
// unit's straight lengths): below 2 "1/16", 2 "1/8", 3-4 "1/4", 5-8 "1/2",
// 9-16 "1 BAR", from 17 "2 BARS".
constexpr const char* lengthName(int32_t sixteenths) noexcept {
    if (sixteenths < 2) return "1/16";
    if (sixteenths == 2) return "1/8";
    if (sixteenths <= 4) return "1/4";
    if (sixteenths <= 8) return "1/2";
    if (sixteenths <= 16) return "1 BAR";
    return "2 BARS";
}

// Capitals for 'a'..'z' (no other byte changes, so bytes above 127 of a
// loaded scene name pass as they are), except a lower-case 'x' that stands
// first or after a blank, a digit or '/' and is followed by a digit (x2,
// 1/4 x3). Then each unit of unitSuffixFixes (blank included) that comes
// right after a digit and ends the text or a word is written as units are
// written (5.2 kHz, -3.5 dB); one not after a digit stays in capitals.
std::string normalizeDisplayText(const std::string& text);

}  // namespace zq
