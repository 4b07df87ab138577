#pragma once

#include <ctime>
#include <string>

// Times of day as the form, the log and the notifications write them. Free functions without
// state: safe on any thread (localtime_r).

// "%H:%M:%S" of nSeconds since 1970-01-01 UTC in the local time zone; empty when the time
// cannot be converted.
std::string LocalTimeOfDay(std::time_t nSeconds);
