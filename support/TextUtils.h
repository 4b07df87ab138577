#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Text replacement and splitting over 8-bit texts. Free functions without state: safe on any
// thread.

// Index of the first occurrence of strSearch in strSource at or after nStart, or -1. An empty
// search text is never found, so that loops built on it always advance.
std::ptrdiff_t FindFrom(const std::string& strSource, const std::string& strSearch,
                        std::ptrdiff_t nStart);
std::ptrdiff_t FindFrom(const std::string& strSource, char chSearch, std::ptrdiff_t nStart);

// Returns a copy of strSource with occurrences of strSearch replaced by strReplacement, left to
// right and without overlaps; occurrences are found in the source only. nLimit 0 replaces all,
// otherwise at most nLimit (a negative limit replaces nothing). An empty search text leaves the
// source unchanged.
std::string Replace(const std::string& strSource, const std::string& strSearch,
                    const std::string& strReplacement, std::int32_t nLimit = 0);

// Splits strSource at every chDelimiter into arrTexts. A leading delimiter gives a first empty
// element and two in a row an empty one between them; a trailing delimiter gives no empty last
// element. bAppend 0 empties the array first; any other value appends.
void SplitAt(const std::string& strSource, char chDelimiter, std::vector<std::string>& arrTexts,
             std::int32_t bAppend = 0);
