#pragma once

#include <cstdint>

// The scheme of a monitored address. The numbers are stored and compared as they are, so they
// never change. The parser produces Ftp, Http and Https only.
enum class UrlScheme : std::int32_t
{
    Ftp = 0,
    Gopher = 1,
    File = 2,
    News = 3,
    Http = 4,
    Https = 5,
};
