#pragma once

#include <cstdint>
#include <string>

// A certificate date as libcurl's certificate information gives it, in s since 1970 UTC:
// "Jan  2 03:04:05 2027 GMT" (OpenSSL's form) or "2027-01-02 03:04:05 GMT" (libcurl's own
// decoder), seconds with or without a fraction, the zone GMT, UTC, Z, an offset such as
// "+0100", or none (taken as UTC). 0 for a text that is no such date, or for one before 1970.
int64_t ParseCertDate(const std::string& strText);
