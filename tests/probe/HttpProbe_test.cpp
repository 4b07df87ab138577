#include "platform/InternetConstants.h"
#include "probe/HttpProbe.h"
#include "probe/UserAgentText.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchNginx.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestCa.h"
#include "tests/support/FetchTinyproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

namespace
{
CSessionParameters Attempts(int32_t nFileGetRetries)
{
    CSessionParameters params;
    params.m_nFileGetRetries = nFileGetRetries;
    return params;
}

class HttpProbeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetProcessUserAgentText("Vantorel-Probe-Test");
        m_server.Server().Get("/status",
                              [this](const httplib::Request&, httplib::Response& res)
                              {
                                  const size_t n = m_nStatusCalls++;
                                  res.status = n < m_arrStatuses.size() ? m_arrStatuses[n]
                                                                        : m_arrStatuses.back();
                                  res.set_content("attempt " + std::to_string(n + 1), "text/html");
                              });
        m_server.Server().Get("/typed",
                              [this](const httplib::Request&, httplib::Response& res)
                              {
                                  res.set_header("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
                                  res.set_content(m_strBody, m_strType);
                              });
        m_server.Server().Get("/chunked",
                              [](const httplib::Request&, httplib::Response& res)
                              {
                                  res.set_chunked_content_provider(
                                      "text/html",
                                      [](size_t, httplib::DataSink& sink)
                                      {
                                          sink.write("abc", 3);
                                          sink.write("defg", 4);
                                          sink.done();
                                          return true;
                                      });
                              });
        m_server.Server().Get("/slow",
                              [](const httplib::Request&, httplib::Response& res)
                              {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                  res.set_content("late", "text/html");
                              });
        m_server.Start();
    }

    void Connect(CHttpProbe& probe) { probe.ConnectDirect("127.0.0.1", m_server.Port()); }

    CFetchHttpServer m_server;
    std::vector<int> m_arrStatuses = {200};
    std::atomic<size_t> m_nStatusCalls{0};
    std::string m_strBody = "body";
    std::string m_strType = "text/html";
};
} // namespace

TEST_F(HttpProbeTest, AttemptsStopAtThe200AndDescribeTheLastAttempt)
{
    const struct
    {
        std::vector<int> statuses;
        int32_t nRetries;
        int32_t nResult;
        size_t nRequests;
        const char* szName;
    } cases[] = {
        {{500}, 1, 500, 1, "HTTP_STATUS_SERVER_ERROR"},
        {{500, 500, 200}, 3, 200, 3, ""},
        {{404}, 3, 404, 3, "HTTP_STATUS_NOT_FOUND"},
    };
    for (const auto& c : cases)
    {
        m_arrStatuses = c.statuses;
        m_nStatusCalls = 0;
        CHttpProbe probe("", 80);
        Connect(probe);
        probe.SetSessionParameters(Attempts(c.nRetries));
        EXPECT_EQ(probe.Fetch("/status"), c.nResult);
        EXPECT_EQ(m_nStatusCalls.load(), c.nRequests);
        EXPECT_EQ(probe.GetErrorCode(), c.nResult == 200 ? 0 : c.nResult);
        EXPECT_EQ(probe.GetErrorName(), c.szName);
        const CHttpResult& result = probe.GetResult();
        EXPECT_EQ(result.m_nStatus, c.nResult);
        EXPECT_EQ(result.m_strUrl, "http://127.0.0.1/status");
        EXPECT_NE(result.m_timeStamp, 0);
        if (c.nResult == 200)
            EXPECT_EQ(result.m_strBody, "attempt 3");
        else
            EXPECT_TRUE(result.m_strBody.empty()) << "a non-200 body is not read";
    }
}

TEST_F(HttpProbeTest, ContentTypeDecidesBetweenTextAndBytes)
{
    const std::string withZero("ab\0cd", 5);
    const struct
    {
        std::string type;
        std::string body;
        int32_t nKind;
        std::string text;
        std::string storedType;
    } cases[] = {
        {"TEXT/HTML", "<p>hi</p>", CFetchResult::BODY_TEXT, "<p>hi</p>", "text/html"},
        // A page with parameters is a page of HTML all the same.
        {"text/html; charset=utf-8", "<p>hi</p>", CFetchResult::BODY_TEXT, "<p>hi</p>",
         "text/html; charset=utf-8"},
        {"Text/HTML ;Charset=ISO-8859-1", "<p>h\xe9</p>", CFetchResult::BODY_TEXT, "<p>h\xe9</p>",
         "text/html ;charset=iso-8859-1"},
        {"text/html;", "<p>hi</p>", CFetchResult::BODY_TEXT, "<p>hi</p>", "text/html;"},
        {"text/plain; charset=utf-8", "hi", CFetchResult::BODY_BYTES, "",
         "text/plain; charset=utf-8"},
        {"text/htmlx", "hi", CFetchResult::BODY_BYTES, "", "text/htmlx"},
        {"text/html", withZero, CFetchResult::BODY_TEXT, "ab", "text/html"},
        {"image/png", withZero, CFetchResult::BODY_BYTES, "", "image/png"},
    };
    for (const auto& c : cases)
    {
        m_strType = c.type;
        m_strBody = c.body;
        CHttpProbe probe("", 80);
        Connect(probe);
        ASSERT_EQ(probe.Fetch("/typed"), 200) << c.type;
        const CHttpResult& result = probe.GetResult();
        EXPECT_EQ(result.m_nBodyKind, c.nKind) << c.type;
        EXPECT_EQ(result.m_strBody, c.text) << c.type;
        EXPECT_EQ(result.m_strContentType, c.storedType);
        EXPECT_EQ(result.m_nBytesRead, static_cast<int32_t>(c.body.size()));
        EXPECT_EQ(result.m_nContentLength, static_cast<int32_t>(c.body.size()));
        if (c.nKind == CFetchResult::BODY_BYTES)
        {
            EXPECT_EQ(std::string(result.m_arrBody.begin(), result.m_arrBody.end()), c.body);
        }
        EXPECT_EQ(result.m_strLastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
    }
}

TEST_F(HttpProbeTest, HeadersAreKeptRawAndAsLines)
{
    CHttpProbe probe("", 80);
    Connect(probe);
    ASSERT_EQ(probe.Fetch("/chunked"), 200);
    const CHttpResult& result = probe.GetResult();
    EXPECT_EQ(result.m_nContentLength, 0) << "no Content-Length header";
    EXPECT_EQ(result.m_nBytesRead, 7);
    EXPECT_EQ(result.m_strBody, "abcdefg");
    EXPECT_EQ(result.m_strRawHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(result.m_strRawHeaders.substr(result.m_strRawHeaders.size() - 4), "\r\n\r\n");
    ASSERT_GE(result.m_arrHeaderLines.size(), 3u);
    EXPECT_EQ(result.m_arrHeaderLines.front(), "HTTP/1.1 200 OK");
    EXPECT_EQ(result.m_arrHeaderLines.back(), "") << "the blank line that ends the headers";
    for (const std::string& line : result.m_arrHeaderLines)
        EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST_F(HttpProbeTest, SendsDefaultHeadersCredentialsAndTheUserAgent)
{
    CHttpProbe probe("", 80);
    probe.SetCredentials("user", "pa:ss");
    Connect(probe); // the default headers come with the session
    ASSERT_EQ(probe.Fetch("/typed"), 200);
    probe.ClearCredentials();
    ASSERT_EQ(probe.Fetch("/typed"), 200);
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& first = requests[0];
    EXPECT_EQ(first.Header("Accept"), "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(first.Header("Accept-Language"), "en");
    EXPECT_EQ(first.Header("Pragma"), "no-cache");
    EXPECT_EQ(first.Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(first.Header("User-Agent"), "Vantorel-Probe-Test");
    EXPECT_FALSE(first.Has("Proxy-Connection"));
    EXPECT_FALSE(requests[1].Has("Authorization"));
}

TEST_F(HttpProbeTest, RetrievalTimeCoversASlowAnswerWithinTheReceiveTimeOut)
{
    CHttpProbe probe("", 80);
    Connect(probe);
    CSessionParameters params = Attempts(1);
    params.m_nDataReceiveTimeout = 5000;
    probe.SetSessionParameters(params);
    ASSERT_EQ(probe.Fetch("/slow"), 200);
    EXPECT_EQ(probe.GetResult().m_strBody, "late");
    EXPECT_GE(probe.GetResult().m_nRetrievalTime, 250);
    params.m_nDataReceiveTimeout = 100;
    probe.SetSessionParameters(params);
    EXPECT_EQ(probe.Fetch("/slow"), static_cast<int32_t>(ERROR_INTERNET_TIMEOUT));
}

TEST_F(HttpProbeTest, WithoutHostNoRequestIsMade)
{
    CHttpProbe probe("", 80);
    EXPECT_FALSE(probe.HasConnection());
    EXPECT_EQ(probe.Fetch("/status"), -1);
    EXPECT_EQ(probe.GetErrorCode(), 0);
    EXPECT_EQ(probe.GetResult().m_nStatus, 0);
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(HttpProbeTest, ProxyHeaderRules)
{
    CHttpProbe probe("", 80);
    probe.SetProxyCredentials("pu", "pp");
    EXPECT_EQ(probe.GetRequestHeaders().at("Proxy-Authorization"), "Basic cHU6cHA=");
    EXPECT_EQ(probe.GetRequestHeaders().at("Proxy-Connection"), "Keep-Alive");
    EXPECT_TRUE(probe.IsUsingProxy());
    // An empty user name takes the credentials away.
    probe.SetProxyCredentials("", "other");
    EXPECT_EQ(probe.GetRequestHeaders().count("Proxy-Authorization"), 0u);
    EXPECT_EQ(probe.GetRequestHeaders().at("Proxy-Connection"), "Keep-Alive");
    EXPECT_TRUE(probe.m_proxy.m_strProxyUserName.empty());
    EXPECT_TRUE(probe.m_proxy.m_strProxyPassword.empty());
    probe.DropProxy();
    EXPECT_EQ(probe.GetRequestHeaders().count("Proxy-Authorization"), 0u);
    EXPECT_EQ(probe.GetRequestHeaders().count("Proxy-Connection"), 0u);
    EXPECT_FALSE(probe.IsUsingProxy());
    probe.DropProxy(); // nothing left to drop
    EXPECT_FALSE(probe.IsUsingProxy());
}

TEST(HttpProbe, SessionParametersShowWhatTheSessionUsesAndActAtOnce)
{
    CHttpProbe probe("", 80);
    CSessionParameters params;
    probe.GetSessionParameters(params);
    EXPECT_EQ(params.m_nConnectTimeout, 10000);
    EXPECT_EQ(params.m_nDataSendTimeout, 30000);
    EXPECT_EQ(params.m_nDataReceiveTimeout, 30000);
    EXPECT_EQ(params.m_nConnectBackoff, 0);
    EXPECT_EQ(params.m_nConnectRetries, 3);
    EXPECT_EQ(params.m_nFileGetRetries, 1);

    CFetchRawServer silent(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            s.Silence(20000);
        });
    probe.ConnectDirect("127.0.0.1", silent.Port());
    params.m_nDataReceiveTimeout = 250;
    params.m_nConnectTimeout = -1; // leaves the session's own
    probe.SetSessionParameters(params);
    probe.GetSessionParameters(params);
    EXPECT_EQ(params.m_nDataReceiveTimeout, 250);
    EXPECT_EQ(params.m_nConnectTimeout, 10000);
    EXPECT_EQ(probe.Fetch("/"), static_cast<int32_t>(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(probe.GetErrorName(), "ERROR_INTERNET_TIMEOUT");
    // A new session keeps them.
    probe.ConnectDirect("127.0.0.1", silent.Port());
    probe.GetSessionParameters(params);
    EXPECT_EQ(params.m_nDataReceiveTimeout, 250);
}

TEST(HttpProbe, ConnectionFailuresAreRecorded)
{
    CHttpProbe probe("", 80);
    probe.ConnectDirect("127.0.0.1", FetchClosedPort());
    CSessionParameters params;
    params.m_nConnectRetries = 1;
    params.m_nFileGetRetries = 2;
    probe.SetSessionParameters(params);
    EXPECT_EQ(probe.Fetch("/x"), static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(probe.GetErrorName(), "ERROR_INTERNET_CANNOT_CONNECT");
    EXPECT_EQ(probe.GetResult().m_nStatus, 0);
}

namespace
{
// What every result says of its phases: none negative, together within the retrieval time
// the probe measured and within the time the fetch took as the test saw it.
void ExpectPhasesWithin(const CHttpResult& result, double dElapsedMs)
{
    const CFetchPhases& p = result.m_phases;
    for (double dPhase :
         {p.m_dLookupMs, p.m_dConnectMs, p.m_dTlsMs, p.m_dFirstByteMs, p.m_dTransferMs})
        EXPECT_GE(dPhase, 0);
    EXPECT_LE(std::floor(p.Total()), result.m_nRetrievalTime);
    EXPECT_LE(p.Total(), dElapsedMs);
}

double ElapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
} // namespace

TEST(HttpProbe, EachOutcomeCarriesThePhasesOfItsAttemptAndTheCertificateEnd)
{
    CFetchTestCa ca;
    CFetchNginx nginx(&ca);
    nginx.AddFile("index.html", "phased");
    ASSERT_TRUE(ca.IsReady() && nginx.Start());
    setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);
    const int64_t nTenDays = ca.NotAfter(CFetchTestCa::VALID_10_DAYS);
    enum
    {
        FRESH,  // a new connection
        KEPT,   // the connection of the fetch before
        NOTHING // nothing went out: no phase at all
    };
    const struct
    {
        int32_t nScheme;
        uint16_t nPort;
        std::string strPath;
        int32_t nResult;
        int nConnection;
        int64_t nCertExpiry;
    } steps[] = {
        {CRequestSettings::SCHEME_HTTPS, nginx.TlsPort(CFetchTestCa::VALID_10_DAYS), "/index.html",
         200, FRESH, nTenDays},
        {CRequestSettings::SCHEME_HTTPS, nginx.TlsPort(CFetchTestCa::VALID_10_DAYS), "/index.html",
         200, KEPT, nTenDays},
        {CRequestSettings::SCHEME_HTTPS, nginx.TlsPort(CFetchTestCa::VALID_10_DAYS),
         "/" + std::string(1 << 20, 'a'), static_cast<int32_t>(ERROR_INTERNET_INVALID_URL), NOTHING,
         0},
        {CRequestSettings::SCHEME_HTTP, nginx.HttpPort(), "/index.html", 200, FRESH, 0},
        {CRequestSettings::SCHEME_HTTP, nginx.HttpPort(), "/index.html", 200, KEPT, 0},
    };
    CHttpProbe probe("", 80);
    int nStep = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(++nStep));
        if (probe.m_nScheme != step.nScheme || probe.m_nPort != step.nPort)
        {
            probe.m_nScheme = step.nScheme;
            probe.ConnectDirect("127.0.0.1", step.nPort);
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(probe.Fetch(step.strPath), step.nResult) << probe.GetErrorName();
        const CHttpResult& result = probe.GetResult();
        ExpectPhasesWithin(result, ElapsedMs(start));
        const CFetchPhases& p = result.m_phases;
        const bool bSecure = step.nScheme == CRequestSettings::SCHEME_HTTPS;
        EXPECT_EQ(p.m_dLookupMs > 0, step.nConnection == FRESH);
        EXPECT_EQ(p.m_dConnectMs > 0, step.nConnection == FRESH);
        EXPECT_EQ(p.m_dTlsMs > 0, step.nConnection == FRESH && bSecure);
        EXPECT_EQ(p.m_dFirstByteMs > 0, step.nConnection != NOTHING);
        EXPECT_EQ(result.m_nCertExpiry, step.nCertExpiry);
    }
}

// tinyproxy in front of an in-process origin (http) and of nginx (https through CONNECT).
class HttpProbeProxy : public testing::Test
{
protected:
    void SetUp() override
    {
        m_origin.Server().Get("/", [](const httplib::Request&, httplib::Response& res)
                              { res.set_content("origin", "text/html"); });
        m_origin.Start();
        ASSERT_TRUE(m_proxy.Start()) << "tinyproxy did not start";
    }

    CFetchHttpServer m_origin;
    CFetchTinyproxy m_proxy{"proxyuser", "proxypass"};
};

TEST_F(HttpProbeProxy, PlainHttpGoesThroughTheProxyWithItsCredentials)
{
    CHttpProbe probe("", 80);
    probe.SetCredentials("user", "secret");
    probe.ConfigureProxy(m_proxy.Address(), "127.0.0.1", m_origin.Port(), "proxyuser", "proxypass");
    ASSERT_EQ(probe.Fetch("/"), 200) << probe.GetErrorName();
    EXPECT_EQ(probe.GetResult().m_strBody, "origin");
    auto requests = m_origin.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_FALSE(requests[0].Has("Proxy-Authorization"));
    EXPECT_FALSE(requests[0].Has("Proxy-Connection"));
}

TEST_F(HttpProbeProxy, ProxyRefusalsAreReportedAsTheProxysStatusForHttpAndHttps)
{
    // tinyproxy answers missing credentials with 407 and wrong ones with 401; for https the
    // refusal comes in answer to the CONNECT.
    const struct
    {
        const char* szUser;
        const char* szPassword;
        int32_t nStatus;
        const char* szName;
    } cases[] = {{"", "", 407, "HTTP_STATUS_PROXY_AUTH_REQ"},
                 {"proxyuser", "wrong", 401, "HTTP_STATUS_DENIED"}};
    for (int32_t nScheme : {CRequestSettings::SCHEME_HTTP, CRequestSettings::SCHEME_HTTPS})
    {
        for (const auto& c : cases)
        {
            CHttpProbe probe("", 80);
            probe.m_nScheme = nScheme;
            probe.ConfigureProxy(m_proxy.Address(), "127.0.0.1", m_origin.Port(), c.szUser,
                                 c.szPassword);
            EXPECT_EQ(probe.Fetch("/"), c.nStatus) << "scheme " << nScheme;
            EXPECT_EQ(probe.GetErrorName(), c.szName);
        }
    }
    EXPECT_EQ(m_origin.RequestCount(), 0u);
}

TEST_F(HttpProbeProxy, HttpsTunnelsThroughTheProxyAndOnlyTheOriginSeesItsCredentials)
{
    CFetchTestCa ca;
    CFetchNginx nginx(&ca);
    nginx.AddFile("index.html", "tunnelled");
    ASSERT_TRUE(ca.IsReady() && nginx.Start());
    setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);
    CHttpProbe probe("", 80);
    probe.m_nScheme = CRequestSettings::SCHEME_HTTPS;
    probe.SetCredentials("user", "secret");
    probe.ConfigureProxy(m_proxy.Address(), "localhost", nginx.TlsPort(CFetchTestCa::VALID),
                         "proxyuser", "proxypass");
    ASSERT_EQ(probe.Fetch("/index.html"), 200) << probe.GetErrorName();
    EXPECT_EQ(probe.GetResult().m_strBody, "tunnelled");
    // nginx writes its access line after the answer has gone out: wait for it, bounded.
    std::string log = nginx.AccessLog();
    for (int i = 0; i < 500 && log.find('\n') == std::string::npos; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = nginx.AccessLog();
    }
    EXPECT_NE(log.find("auth=Basic dXNlcjpzZWNyZXQ="), std::string::npos) << log;
    EXPECT_NE(log.find("pauth=-|pconn=-"), std::string::npos) << log;
}

TEST_F(HttpProbeProxy, TheTunnelHasATlsPhaseAndTheOriginsCertificateEnd)
{
    CFetchTestCa ca;
    CFetchNginx nginx(&ca);
    nginx.AddFile("index.html", "tunnelled");
    ASSERT_TRUE(ca.IsReady() && nginx.Start());
    setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);
    const struct
    {
        int32_t nScheme;
        uint16_t nPort;
        int64_t nCertExpiry;
    } cases[] = {
        {CRequestSettings::SCHEME_HTTPS, nginx.TlsPort(CFetchTestCa::VALID_YEAR),
         ca.NotAfter(CFetchTestCa::VALID_YEAR)},
        {CRequestSettings::SCHEME_HTTP, nginx.HttpPort(), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("scheme " + std::to_string(c.nScheme));
        CHttpProbe probe("", 80);
        probe.m_nScheme = c.nScheme;
        probe.ConfigureProxy(m_proxy.Address(), "localhost", c.nPort, "proxyuser", "proxypass");
        // The second fetch may go through the same tunnel or a new one: the end stays known.
        for (int nFetch = 1; nFetch <= 2; ++nFetch)
        {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(probe.Fetch("/index.html"), 200) << probe.GetErrorName();
            const CHttpResult& result = probe.GetResult();
            ExpectPhasesWithin(result, ElapsedMs(start));
            if (nFetch == 1)
            {
                EXPECT_EQ(result.m_phases.m_dTlsMs > 0,
                          c.nScheme == CRequestSettings::SCHEME_HTTPS);
            }
            EXPECT_EQ(result.m_nCertExpiry, c.nCertExpiry) << "fetch " << nFetch;
        }
    }
}

TEST(HttpProbe, ABodyCutShortKeepsWhatWasReadAndRecordsTheError)
{
    // However soon the close follows the bytes, they are kept.
    for (int nPauseMs : {100, 0})
    {
        CFetchRawServer server(
            [nPauseMs](CFetchRawServer& s, int fd)
            {
                s.ReadRequest(fd);
                CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                             "Content-Length: 50000\r\n\r\n" +
                                                 std::string(3000, 'p'));
                std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
            });
        CHttpProbe probe("", 80);
        probe.ConnectDirect("127.0.0.1", server.Port());
        EXPECT_EQ(probe.Fetch("/"), static_cast<int32_t>(ERROR_INTERNET_CONNECTION_ABORTED));
        EXPECT_EQ(probe.GetErrorName(), "ERROR_INTERNET_CONNECTION_ABORTED");
        const CHttpResult& result = probe.GetResult();
        EXPECT_EQ(result.m_nStatus, 200);
        EXPECT_EQ(result.m_nContentLength, 50000);
        EXPECT_EQ(result.m_nBytesRead, 3000) << "pause " << nPauseMs;
        EXPECT_EQ(result.m_strBody, std::string(3000, 'p'));
    }
}

namespace
{
bool HasProxyAuthorization(const std::string& strRequest)
{
    return strRequest.find("\r\nProxy-Authorization:") != std::string::npos;
}
} // namespace

TEST(HttpProbe, ProxyCredentialsTheUserClearedAreNotSentAgain)
{
    CFetchRawServer proxy(CFetchRawServer::KeepAliveScript);
    const std::string strProxy = "127.0.0.1:" + std::to_string(proxy.Port());
    CHttpProbe probe("", 80);
    probe.ConfigureProxy(strProxy, "origin.invalid", 80, "puser", "ppw");
    ASSERT_EQ(probe.Fetch("/1"), 200);
    // The settings given again with the user name cleared (same proxy, same session).
    probe.ConfigureProxy(strProxy, "origin.invalid", 80, "", "ppw");
    ASSERT_EQ(probe.Fetch("/2"), 200);
    probe.SetProxyCredentials("puser", "ppw");
    ASSERT_EQ(probe.Fetch("/3"), 200);
    // Only the credentials changed.
    probe.SetProxyCredentials("", "ppw");
    ASSERT_EQ(probe.Fetch("/4"), 200);

    auto received = proxy.Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_NE(received[0].find("Proxy-Authorization: Basic cHVzZXI6cHB3\r\n"), std::string::npos);
    EXPECT_FALSE(HasProxyAuthorization(received[1])) << received[1];
    EXPECT_NE(received[2].find("Proxy-Authorization: Basic cHVzZXI6cHB3\r\n"), std::string::npos);
    EXPECT_FALSE(HasProxyAuthorization(received[3])) << received[3];
    EXPECT_EQ(proxy.ConnectionCount(), 1) << "the session was rebuilt";
}

TEST(HttpProbe, TheRequestIsEncodedWhileTheUrlTextStaysAsTyped)
{
    CFetchRawServer server(CFetchRawServer::KeepAliveScript);
    CHttpProbe probe("", 80);
    probe.ConnectDirect("127.0.0.1", server.Port());
    ASSERT_EQ(probe.Fetch("/ok?x=a b"), 200) << probe.GetErrorName();
    EXPECT_EQ(probe.GetResult().m_strUrl, "http://127.0.0.1/ok?x=a b");
    EXPECT_EQ(probe.m_strObject, "/ok?x=a b");
    auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("GET /ok?x=a%20b HTTP/1.1\r\n", 0), 0u) << received[0];
}

TEST(HttpProbe, ATrickledBodyEndsAsATimeOutAtTenReceiveTimeOutsAndKeepsItsBytes)
{
    // A byte every 40 ms never lets the 200 ms receive time-out pass; the attempt's bound of
    // ten receive time-outs does. The server gives up after 150 bytes and closes.
    CFetchRawServer server(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            if (!CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                              "Content-Length: 1000\r\n\r\n"))
                return;
            for (int i = 0; i < 150 && !s.IsStopping(); ++i)
            {
                if (!CFetchRawServer::SendAll(fd, "t"))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    CHttpProbe probe("", 80);
    probe.ConnectDirect("127.0.0.1", server.Port());
    CSessionParameters params = Attempts(1);
    params.m_nDataReceiveTimeout = 200;
    probe.SetSessionParameters(params);
    EXPECT_EQ(probe.Fetch("/"), static_cast<int32_t>(ERROR_INTERNET_TIMEOUT));
    const CHttpResult& result = probe.GetResult();
    EXPECT_EQ(result.m_nStatus, 200);
    EXPECT_GT(result.m_nBytesRead, 0);
    EXPECT_LT(result.m_nBytesRead, 150);
    EXPECT_EQ(result.m_strBody, std::string(static_cast<size_t>(result.m_nBytesRead), 't'));
}

TEST(HttpProbe, RetryCountsAreTakenBetweenOneAndAHundred)
{
    const struct
    {
        int32_t nConnectIn, nFileGetIn, nConnectOut, nFileGetOut;
    } cases[] = {
        {1000000000, 1000000000, 100, 100},
        {101, 0, 100, 1},
        {0, -5, 1, 1},
    };
    for (const auto& c : cases)
    {
        CHttpProbe probe("", 80);
        CSessionParameters params;
        params.m_nConnectRetries = c.nConnectIn;
        params.m_nFileGetRetries = c.nFileGetIn;
        probe.SetSessionParameters(params);
        probe.GetSessionParameters(params);
        EXPECT_EQ(params.m_nConnectRetries, c.nConnectOut) << c.nConnectIn;
        EXPECT_EQ(params.m_nFileGetRetries, c.nFileGetOut) << c.nFileGetIn;
    }
}

TEST(HttpProbe, HugeRetryCountsStillEndInAnOutcome)
{
    // A refused port and no back-off: the counts as given would loop for days.
    CHttpProbe probe("", 80);
    probe.ConnectDirect("127.0.0.1", FetchClosedPort());
    CSessionParameters params;
    params.m_nConnectRetries = 1000000000;
    params.m_nFileGetRetries = 1000000000;
    params.m_nConnectBackoff = 0;
    probe.SetSessionParameters(params);
    auto result = std::async(std::launch::async, [&] { return probe.Fetch("/"); });
    const bool bEnded = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!bEnded)
        probe.Cancel();
    const int32_t nResult = result.get();
    EXPECT_TRUE(bEnded) << "no outcome";
    EXPECT_EQ(nResult, static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST_F(HttpProbeTest, AttemptsAboveAHundredAreAHundred)
{
    m_arrStatuses = {500};
    CHttpProbe probe("", 80);
    Connect(probe);
    probe.SetSessionParameters(Attempts(150));
    EXPECT_EQ(probe.Fetch("/status"), 500);
    EXPECT_EQ(m_nStatusCalls.load(), 100u);
}
