#include "platform/InternetPhases.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(InternetPhases, LibcurlMarksSplitIntoPhasesThatAddUpToTheWholeRequest)
{
    const struct
    {
        const char* szCase;
        CInternetTimes times;   // lookup, connect, TLS, first byte, total, secure, reused
        CInternetPhases phases; // lookup, connect, TLS, first byte, transfer
    } cases[] = {
        {"https, new connection", {10, 100, 900, 1000, 1200, true, false}, {10, 90, 800, 100, 200}},
        {"http: no TLS mark", {10, 100, 0, 400, 450, false, false}, {10, 90, 0, 300, 50}},
        {"http: TLS mark ignored", {10, 100, 200, 400, 450, false, false}, {10, 90, 0, 300, 50}},
        {"reused (lookup marked)", {15, 0, 0, 90, 100, true, true}, {0, 0, 0, 90, 10}},
        {"name never resolved", {0, 0, 0, 0, 5000, true, false}, {5000, 0, 0, 0, 0}},
        {"refused or timed out connecting", {10, 0, 0, 0, 3000, false, false}, {10, 2990, 0, 0, 0}},
        {"TLS failed after the connect", {10, 100, 0, 0, 800, true, false}, {10, 90, 700, 0, 0}},
        {"no answer on a reused connection", {5, 0, 0, 0, 2000, false, true}, {0, 0, 0, 2000, 0}},
        {"marks out of order are clamped", {50, 30, 0, 60, 80, false, false}, {50, 0, 0, 10, 20}},
        {"a total behind the first byte", {10, 20, 30, 40, 35, true, false}, {10, 10, 10, 10, 0}},
        {"nothing measured", {0, 0, 0, 0, 0, false, false}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const CInternetPhases p = SplitInternetTimes(c.times);
        EXPECT_EQ(p.nLookup, c.phases.nLookup) << c.szCase;
        EXPECT_EQ(p.nConnect, c.phases.nConnect) << c.szCase;
        EXPECT_EQ(p.nTls, c.phases.nTls) << c.szCase;
        EXPECT_EQ(p.nFirstByte, c.phases.nFirstByte) << c.szCase;
        EXPECT_EQ(p.nTransfer, c.phases.nTransfer) << c.szCase;
        const CInternetTimes& t = c.times;
        EXPECT_EQ(p.nLookup + p.nConnect + p.nTls + p.nFirstByte + p.nTransfer,
                  std::max({t.nLookup, t.nConnect, t.nTls, t.nFirstByte, t.nTotal}))
            << c.szCase;
    }
}
