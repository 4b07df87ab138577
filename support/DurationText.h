#pragma once

#include <cstdint>
#include <string>

// Durations as a person reads them. Free functions without state: safe on any thread.

// How finely a duration is written; both write "42 s" below a minute, and a negative duration
// as "0 s".
enum class DurationPrecision
{
    // Rounded to its smallest unit, which is the minute from a minute on and the hour from a
    // day on, a second unit of 0 left out: "12 min", "2 h 5 min", "1 d", "3 d 4 h". For a
    // sentence.
    Rounded,
    // Cut to its two largest units, the second always there in two digits: "12 min 05 s",
    // "2 h 05 min", "3 d 04 h". For a column, where the texts line up.
    TwoUnits,
};

std::string DurationText(int64_t nMs, DurationPrecision nPrecision);
