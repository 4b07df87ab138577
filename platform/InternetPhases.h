#pragma once

#include <cstdint>

// libcurl's own marks of one request, in microseconds from its start; 0: not reached.
// libcurl sums them over the requests of followed redirects.
struct CInternetTimes
{
    int64_t nLookup = 0;    // name resolved
    int64_t nConnect = 0;   // connected (through a proxy: to the proxy)
    int64_t nTls = 0;       // TLS handshake done (through a proxy: inside the tunnel)
    int64_t nFirstByte = 0; // first response byte
    int64_t nTotal = 0;     // the whole request, so far
    bool bSecure = false;   // the last connection was meant to use TLS
    bool bReused = false;   // the request went out on a connection kept from before
};

// How the time of one request divides, in microseconds. The five add up to the request's
// whole time.
struct CInternetPhases
{
    int64_t nLookup = 0;
    int64_t nConnect = 0;
    int64_t nTls = 0;
    int64_t nFirstByte = 0;
    int64_t nTransfer = 0;
};

// Each phase runs from the mark before it to its own. A mark never reached leaves the rest of
// the time to its phase (the one the request was in when it ended) and 0 to those after it;
// no phase is negative. On a reused connection lookup, connect and TLS are 0 and the time up
// to the first byte is all waiting; without TLS its phase is 0.
CInternetPhases SplitInternetTimes(const CInternetTimes& times);
