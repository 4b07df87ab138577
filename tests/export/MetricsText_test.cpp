#include "export/MetricsText.h"
#include "tests/export/Promtool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// An https outcome that was up, with every phase, a certificate, counts and a ping reply.
CMetricsSnapshot FullSnapshot()
{
    CMetricsSnapshot snapshot;
    snapshot.m_strUrl = "https://example.test:8443/a?b=1";
    snapshot.m_strInstanceName = "desk-1";
    snapshot.m_outcome.m_bUp = true;
    snapshot.m_outcome.m_nStatus = 200;
    snapshot.m_outcome.m_nRetrievalMs = 1250;
    snapshot.m_outcome.m_phases = {1.5, 2, 30.25, 400, 816.25};
    snapshot.m_outcome.m_nTimeMs = 1798200000123;
    snapshot.m_outcome.m_nCertExpiry = 1800000000;
    snapshot.m_outcome.m_bHttps = true;
    snapshot.m_nSuccesses = 7;
    snapshot.m_nFailures = 2;
    snapshot.m_ping = CMetricsSnapshot::CPing{true, 12};
    return snapshot;
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        lines.push_back(strLine);
    return lines;
}

bool HasFamily(const std::string& strText, const std::string& strName)
{
    return strText.find("# TYPE " + strName + " ") != std::string::npos;
}

} // namespace

TEST(MetricsTextTest, EveryFamilyWithHelpTypeAndBothLabels)
{
    const std::string strText = FormatMetrics(FullSnapshot());
    const std::string L = "url=\"https://example.test:8443/a?b=1\",instance_name=\"desk-1\"";
    EXPECT_EQ(
        strText,
        "# HELP vantorel_up Whether the last outcome was up: no error and HTTP status 200 (1) or "
        "not (0).\n"
        "# TYPE vantorel_up gauge\n"
        "vantorel_up{" +
            L +
            "} 1\n"
            "# HELP vantorel_disabled Whether monitoring is disabled (1) or not (0).\n"
            "# TYPE vantorel_disabled gauge\n"
            "vantorel_disabled{" +
            L +
            "} 0\n"
            "# HELP vantorel_http_status HTTP status of the last outcome; 0 when no response was "
            "received.\n"
            "# TYPE vantorel_http_status gauge\n"
            "vantorel_http_status{" +
            L +
            "} 200\n"
            "# HELP vantorel_error_code Error number of the last outcome (an HTTP status other "
            "than "
            "200 or an internet error number); 0 without an error.\n"
            "# TYPE vantorel_error_code gauge\n"
            "vantorel_error_code{" +
            L +
            "} 0\n"
            "# HELP vantorel_retrieval_seconds Retrieval time of the last outcome.\n"
            "# TYPE vantorel_retrieval_seconds gauge\n"
            "vantorel_retrieval_seconds{" +
            L +
            "} 1.25\n"
            "# HELP vantorel_phase_seconds Time of each phase of the last outcome's fetch.\n"
            "# TYPE vantorel_phase_seconds gauge\n"
            "vantorel_phase_seconds{" +
            L +
            ",phase=\"lookup\"} 0.0015\n"
            "vantorel_phase_seconds{" +
            L +
            ",phase=\"connect\"} 0.002\n"
            "vantorel_phase_seconds{" +
            L +
            ",phase=\"tls\"} 0.03025\n"
            "vantorel_phase_seconds{" +
            L +
            ",phase=\"first_byte\"} 0.4\n"
            "vantorel_phase_seconds{" +
            L +
            ",phase=\"transfer\"} 0.81625\n"
            "# HELP vantorel_outcomes_total Outcomes since start, by result.\n"
            "# TYPE vantorel_outcomes_total counter\n"
            "vantorel_outcomes_total{" +
            L +
            ",result=\"success\"} 7\n"
            "vantorel_outcomes_total{" +
            L +
            ",result=\"failure\"} 2\n"
            "# HELP vantorel_last_outcome_timestamp_seconds When the last outcome was taken, in "
            "seconds since 1970 UTC.\n"
            "# TYPE vantorel_last_outcome_timestamp_seconds gauge\n"
            "vantorel_last_outcome_timestamp_seconds{" +
            L +
            "} 1798200000.123\n"
            "# HELP vantorel_certificate_expiry_timestamp_seconds When the server's certificate "
            "ends, in seconds since 1970 UTC.\n"
            "# TYPE vantorel_certificate_expiry_timestamp_seconds gauge\n"
            "vantorel_certificate_expiry_timestamp_seconds{" +
            L +
            "} 1800000000\n"
            "# HELP vantorel_ping_round_trip_seconds Round-trip time of the latest echo reply "
            "while "
            "pinging after a failure.\n"
            "# TYPE vantorel_ping_round_trip_seconds gauge\n"
            "vantorel_ping_round_trip_seconds{" +
            L +
            "} 0.012\n"
            "# HELP vantorel_ping_success Whether the latest echo while pinging after a failure "
            "was "
            "answered (1) or not (0).\n"
            "# TYPE vantorel_ping_success gauge\n"
            "vantorel_ping_success{" +
            L + "} 1\n");
}

TEST(MetricsTextTest, EachSampleFollowsTheHelpAndTypeOfItsOwnFamily)
{
    // Every variant: full, failed http without ping, disabled with a failed echo.
    CMetricsSnapshot failed = FullSnapshot();
    failed.m_strUrl = "http://example.test/";
    failed.m_outcome = {false, 500, 500, 20, {}, 1798200000000, 0, false};
    failed.m_ping.reset();
    CMetricsSnapshot disabled = FullSnapshot();
    disabled.m_bDisabled = true;
    disabled.m_ping = CMetricsSnapshot::CPing{false, 0};
    for (const CMetricsSnapshot& snapshot : {FullSnapshot(), failed, disabled})
    {
        const std::string strText = FormatMetrics(snapshot);
        std::string strHelp, strType;
        int nSamples = 0;
        for (const std::string& strLine : Lines(strText))
        {
            if (strLine.rfind("# HELP ", 0) == 0)
            {
                strHelp = strLine.substr(7, strLine.find(' ', 7) - 7);
                strType.clear();
                continue;
            }
            if (strLine.rfind("# TYPE ", 0) == 0)
            {
                strType = strLine.substr(7, strLine.find(' ', 7) - 7);
                EXPECT_EQ(strType, strHelp) << strText;
                continue;
            }
            ++nSamples;
            EXPECT_EQ(strLine.substr(0, strLine.find('{')), strType) << strText;
            EXPECT_NE(strLine.find("{url=\"" + snapshot.m_strUrl + "\",instance_name=\"desk-1\""),
                      std::string::npos)
                << strLine;
        }
        EXPECT_GE(nSamples, 13) << strText;
    }

    const std::string strFailed = FormatMetrics(failed);
    EXPECT_NE(
        strFailed.find("vantorel_up{url=\"http://example.test/\",instance_name=\"desk-1\"} 0\n"),
        std::string::npos)
        << strFailed;
    EXPECT_NE(strFailed.find("vantorel_error_code{url=\"http://example.test/\",instance_name="
                             "\"desk-1\"} 500\n"),
              std::string::npos);
    // No certificate over http, no ping families while not pinging.
    for (const char* pszName : {"vantorel_certificate_expiry_timestamp_seconds",
                                "vantorel_ping_round_trip_seconds", "vantorel_ping_success"})
        EXPECT_FALSE(HasFamily(strFailed, pszName)) << pszName << "\n" << strFailed;

    // Disabled shows as 1; a failed echo has a success of 0 and no round trip.
    const std::string strDisabled = FormatMetrics(disabled);
    EXPECT_NE(strDisabled.find("vantorel_disabled{url=\"https://example.test:8443/a?b=1\","
                               "instance_name=\"desk-1\"} 1\n"),
              std::string::npos)
        << strDisabled;
    EXPECT_NE(strDisabled.find("vantorel_ping_success{url=\"https://example.test:8443/a?b=1\","
                               "instance_name=\"desk-1\"} 0\n"),
              std::string::npos)
        << strDisabled;
    EXPECT_FALSE(HasFamily(strDisabled, "vantorel_ping_round_trip_seconds")) << strDisabled;

    // An https outcome without a certificate (it failed before the handshake) has none.
    CMetricsSnapshot noCertificate = FullSnapshot();
    noCertificate.m_outcome.m_nCertExpiry = 0;
    EXPECT_FALSE(
        HasFamily(FormatMetrics(noCertificate), "vantorel_certificate_expiry_timestamp_seconds"));
}

TEST(MetricsTextTest, LabelValuesAreEscaped)
{
    struct CCase
    {
        const char* pszValue;
        const char* pszEscaped;
    };
    for (const CCase& c :
         {CCase{"plain/text?a=1&b=2", "plain/text?a=1&b=2"}, CCase{"back\\slash", "back\\\\slash"},
          CCase{"a \"quote\"", "a \\\"quote\\\""}, CCase{"line\nfeed", "line\\nfeed"},
          CCase{"\\\"\n", "\\\\\\\"\\n"},
          CCase{"tab\tstays, {braces} too", "tab\tstays, {braces} too"}})
        EXPECT_EQ(EscapeLabelValue(c.pszValue), c.pszEscaped) << c.pszValue;

    CMetricsSnapshot snapshot = FullSnapshot();
    snapshot.m_strUrl = "http://h/p?q=\"x\"\\y";
    snapshot.m_strInstanceName = "two\nlines";
    const std::string strText = FormatMetrics(snapshot);
    EXPECT_NE(strText.find("vantorel_up{url=\"http://h/p?q=\\\"x\\\"\\\\y\",instance_name="
                           "\"two\\nlines\"} 1\n"),
              std::string::npos)
        << strText;
}

TEST(MetricsTextTest, PromtoolFindsNothingToSay)
{
    CMetricsSnapshot escaped = FullSnapshot();
    escaped.m_strUrl = "http://h/p?q=\"x\"\\y\nz";
    escaped.m_strInstanceName = "inst \"a\"";
    CMetricsSnapshot failed = FullSnapshot();
    failed.m_outcome = {false, 0, 12029, 3, {3, 0, 0, 0, 0}, 1, 0, false};
    failed.m_ping = CMetricsSnapshot::CPing{false, 0};
    for (const CMetricsSnapshot& snapshot : {FullSnapshot(), escaped, failed})
    {
        const std::string strText = FormatMetrics(snapshot);
        const CPromtoolCheck check = PromtoolCheck(strText);
        ASSERT_TRUE(check.bRan) << "promtool is not installed (scripts/install-deps.sh installs "
                                   "the prometheus package)";
        EXPECT_EQ(check.nCode, 0) << check.strOutput << "\n" << strText;
        EXPECT_EQ(check.strOutput, "") << strText;
    }
    // And it does find fault with a broken text, so that its silence means something.
    const CPromtoolCheck broken =
        PromtoolCheck("# TYPE vantorel_up gauge\nvantorel_up{url=\"a} 1\n");
    EXPECT_NE(broken.nCode, 0) << broken.strOutput;
}

TEST(MetricsTextTest, PingTextReadsAsAReplyOrAFailure)
{
    struct CCase
    {
        const char* pszText;
        bool bPinging;
        bool bSuccess;
        int64_t nMs;
    };
    for (const CCase& c : {CCase{"", false, false, 0}, CCase{"Reply 0 milliseconds", true, true, 0},
                           CCase{"Reply 37 milliseconds", true, true, 37},
                           CCase{"Reply 37 milliseconds later", true, false, 0},
                           CCase{"IP_REQ_TIMED_OUT : 11010", true, false, 0},
                           CCase{"Reply milliseconds", true, false, 0}})
    {
        const auto ping = PingOfText(c.pszText);
        ASSERT_EQ(ping.has_value(), c.bPinging) << c.pszText;
        if (!ping)
            continue;
        EXPECT_EQ(ping->m_bSuccess, c.bSuccess) << c.pszText;
        EXPECT_EQ(ping->m_nRoundTripMs, c.nMs) << c.pszText;
    }
}
