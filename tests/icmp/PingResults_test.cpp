#include "icmp/PingResults.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/Archive.h"

namespace
{
CEchoReply Reply(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                 uint32_t nRoundTrip, uint8_t nTtl)
{
    CEchoReply reply;
    unsigned char* p = reinterpret_cast<unsigned char*>(&reply.m_nAddress);
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
    reply.m_nRoundTripTime = nRoundTrip;
    reply.m_nTimeToLive = nTtl;
    reply.m_nStatus = 11010; // never looked at
    return reply;
}

void ExpectFields(const CPingResults& results, const char* pszAddress, uint32_t nRoundTrip,
                  uint8_t nTtl)
{
    EXPECT_EQ(results.m_strAddress, pszAddress);
    EXPECT_EQ(results.m_nRoundTripTime, nRoundTrip);
    EXPECT_EQ(results.m_nTimeToLive, nTtl);
}
} // namespace

TEST(PingResults, ReplyAddressBytesInMemoryOrderGiveTheDottedForm)
{
    const CEchoReply reply = Reply(10, 0, 0, 1, 17, 64);
    ExpectFields(CPingResults(reply), "10.0.0.1", 17, 64);
    ExpectFields(CPingResults(&reply), "10.0.0.1", 17, 64);
    ExpectFields(CPingResults(Reply(255, 254, 0, 200, 4294967295u, 255)), "255.254.0.200",
                 4294967295u, 255);
}

TEST(PingResults, NoRecordOrNoReplyLeavesAnEmptyRecord)
{
    const CEchoReply reply = Reply(192, 168, 1, 2, 5, 3);
    CPingResults results(reply);
    results.SetFromReply(nullptr);
    ExpectFields(results, "", 0, 0);

    results.SetFromReply(&reply);
    results.Copy(nullptr);
    ExpectFields(results, "", 0, 0);

    ExpectFields(CPingResults(static_cast<const CEchoReply*>(nullptr)), "", 0, 0);
    ExpectFields(CPingResults(static_cast<const CPingResults*>(nullptr)), "", 0, 0);
    ExpectFields(CPingResults(), "", 0, 0);
}

TEST(PingResults, CopiesAndAssignmentTakeAllThreeFields)
{
    const CPingResults original(Reply(1, 2, 3, 4, 99, 128));
    ExpectFields(CPingResults(original), "1.2.3.4", 99, 128);
    ExpectFields(CPingResults(&original), "1.2.3.4", 99, 128);
    CPingResults assigned;
    assigned = original;
    ExpectFields(assigned, "1.2.3.4", 99, 128);
    assigned.Empty();
    ExpectFields(assigned, "", 0, 0);
    EXPECT_STREQ(original.GetRuntimeClassName(), "CPingResults");
}

TEST(PingResults, StoredRecordLoadsBackWithTheFrameworkLayout)
{
    CPingResults stored(Reply(10, 0, 0, 1, 0x01020304, 64));
    std::vector<unsigned char> buffer;
    {
        CArchive ar(buffer, CArchive::store);
        stored.Serialize(ar);
    }
    const std::vector<unsigned char> expected = {8,   '1', '0',  '.',  '0',  '.',  '0',
                                                 '.', '1', 0x04, 0x03, 0x02, 0x01, 64};
    EXPECT_EQ(buffer, expected);

    CPingResults loaded;
    CArchive ar(buffer, CArchive::load);
    loaded.Serialize(ar);
    ExpectFields(loaded, "10.0.0.1", 0x01020304, 64);
    EXPECT_EQ(ar.GetRemaining(), 0u);

    // A record cut short fails loudly instead of loading half a record silently.
    std::vector<unsigned char> truncated(buffer.begin(), buffer.end() - 2);
    CArchive arTruncated(truncated, CArchive::load);
    CPingResults partial;
    EXPECT_THROW(partial.Serialize(arTruncated), CArchive::CArchiveException);
}

TEST(PingResults, Ipv6ReplyGivesTheUsualWrittenFormAndStoresLikeAnyAddress)
{
    struct CCase
    {
        std::vector<unsigned char> address;
        const char* pszText;
    };
    const CCase cases[] = {
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, "2001:db8::5"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0, 0, 0, 0, 0xde, 0xf0}, "fe80::abc:0:0:def0"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, "::ffff:10.0.0.1"},
    };
    for (const CCase& c : cases)
    {
        CEchoReply reply = Reply(10, 0, 0, 1, 3, 57);
        reply.m_bIpv6 = true;
        std::copy(c.address.begin(), c.address.end(), reply.m_address6);
        ExpectFields(CPingResults(reply), c.pszText, 3, 57);
    }

    CEchoReply reply = Reply(0, 0, 0, 0, 9, 64);
    reply.m_bIpv6 = true;
    reply.m_address6[15] = 1;
    const CPingResults stored(reply);
    std::vector<unsigned char> buffer;
    {
        CArchive ar(buffer, CArchive::store);
        CPingResults(stored).Serialize(ar);
    }
    const std::vector<unsigned char> expected = {3, ':', ':', '1', 9, 0, 0, 0, 64};
    EXPECT_EQ(buffer, expected);
    CPingResults loaded;
    CArchive ar(buffer, CArchive::load);
    loaded.Serialize(ar);
    ExpectFields(loaded, "::1", 9, 64);
}
