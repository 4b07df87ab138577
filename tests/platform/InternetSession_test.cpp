#include "platform/InternetCancel.h"
#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetHttpConnection.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchNginx.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestCa.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <thread>

namespace
{
struct COutcome
{
    uint32_t nError = 0;
    uint32_t nStatus = 0;
    std::string strBody;
    std::string strHeaders;
    CInternetPhases phases;
    int64_t nCertExpiry = 0;
};

COutcome Get(CInternetSession& session, uint16_t nPort, const std::string& strPath = "/",
             const std::vector<std::string>& arrHeaders = {}, bool bSecure = false,
             const std::string& strHost = "127.0.0.1")
{
    COutcome outcome;
    auto pConnection = session.GetHttpConnection(strHost, nPort);
    std::unique_ptr<CHttpFile> pFile;
    try
    {
        pFile = pConnection->OpenRequest("GET", strPath, bSecure ? INTERNET_FLAG_SECURE : 0);
        for (const std::string& line : arrHeaders)
            pFile->AddRequestHeaders(line, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
        pFile->SendRequest();
        pFile->QueryInfoStatusCode(outcome.nStatus);
        pFile->QueryInfo(HTTP_QUERY_RAW_HEADERS_CRLF, outcome.strHeaders);
        if (outcome.nStatus == 200)
        {
            char buffer[4096];
            while (uint32_t n = pFile->Read(buffer, 4095))
                outcome.strBody.append(buffer, n);
        }
    }
    catch (const CInternetException& e)
    {
        outcome.nError = e.m_dwError;
    }
    if (pFile)
    {
        outcome.phases = pFile->QueryPhases();
        outcome.nCertExpiry = pFile->QueryCertExpiry();
        pFile->Close();
    }
    return outcome;
}

CInternetSession DirectSession()
{
    return CInternetSession("Vantorel-Test", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0);
}
} // namespace

TEST(InternetSession, NewSessionReportsTheLayerDefaultsAndTakesOptionsByNumber)
{
    CInternetSession session = DirectSession();
    const std::pair<uint32_t, uint32_t> defaults[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, 10000},
                                                      {INTERNET_OPTION_DATA_SEND_TIMEOUT, 30000},
                                                      {INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, 30000},
                                                      {INTERNET_OPTION_CONNECT_BACKOFF, 0},
                                                      {INTERNET_OPTION_CONNECT_RETRIES, 3}};
    for (const auto& [option, value] : defaults)
    {
        uint32_t dwValue = 12345;
        ASSERT_TRUE(session.QueryOption(option, dwValue));
        EXPECT_EQ(dwValue, value) << "option " << option;
        ASSERT_TRUE(session.SetOption(option, value + 7));
        ASSERT_TRUE(session.QueryOption(option, dwValue));
        EXPECT_EQ(dwValue, value + 7);
    }
    uint32_t dwValue = 0;
    EXPECT_FALSE(session.QueryOption(99, dwValue));
    EXPECT_FALSE(session.SetOption(99, 1));
}

TEST(InternetSession, KeepsOneConnectionAcrossRequests)
{
    CFetchRawServer server(CFetchRawServer::KeepAliveScript);
    CInternetSession session = DirectSession();
    for (int i = 0; i < 3; ++i)
    {
        COutcome outcome = Get(session, server.Port(), "/n" + std::to_string(i));
        EXPECT_EQ(outcome.nError, 0u);
        EXPECT_EQ(outcome.nStatus, 200u);
        EXPECT_EQ(outcome.strBody, "ok");
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
    auto received = server.Received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[2].rfind("GET /n2 HTTP/1.1\r\n", 0), 0u) << received[2];
}

TEST(InternetSession, SendsHeadersAndAgentWithoutCookiesOrInjectedLines)
{
    CFetchHttpServer server;
    server.Server().Get("/",
                        [](const httplib::Request&, httplib::Response& res)
                        {
                            res.set_header("Set-Cookie", "id=1");
                            res.set_content("x", "text/plain");
                        });
    server.Start();
    CInternetSession session("Agent/1\r\nX-Injected: 1", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0);
    Get(session, server.Port(), "/", {"Accept: a/b\r\n", "Pragma: no-cache\r\n", "Accept: c/d"});
    COutcome second = Get(session, server.Port(), "/", {"X-Evil: a\r\nX-Second: b"});
    EXPECT_EQ(second.nStatus, 200u);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Accept"), "c/d"); // replaced, not added
    EXPECT_EQ(requests[0].headers.count("Accept"), 1u);
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
    EXPECT_FALSE(requests[0].Has("X-Injected"));
    EXPECT_EQ(requests[0].Header("User-Agent").rfind("Agent/1", 0), 0u);
    EXPECT_FALSE(requests[1].Has("Cookie"));
    EXPECT_FALSE(requests[1].Has("X-Second"));
}

TEST(InternetSession, FinalStatusOtherThan200ComesWithoutItsBody)
{
    // A 404 whose body would take far longer to send than the test waits.
    CFetchRawServer server(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            CFetchRawServer::SendAll(
                fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 1000000000\r\n\r\n");
            std::string chunk(65536, 'x');
            for (int i = 0; i < 2000 && !s.IsStopping(); ++i)
                if (!CFetchRawServer::SendAll(fd, chunk))
                    break;
        });
    CInternetSession session = DirectSession();
    COutcome outcome = Get(session, server.Port());
    EXPECT_EQ(outcome.nError, 0u);
    EXPECT_EQ(outcome.nStatus, 404u);
}

struct CBrokenCase
{
    const char* szName;
    CFetchRawServer::Script script;
    uint32_t nError;
};

void PrintTo(const CBrokenCase& c, std::ostream* pStream)
{
    *pStream << c.szName;
}

class InternetBrokenServer : public testing::TestWithParam<CBrokenCase>
{
};

TEST_P(InternetBrokenServer, FailureBecomesItsInternetErrorNumber)
{
    CFetchRawServer server(GetParam().script);
    CInternetSession session = DirectSession();
    session.SetOption(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, 300);
    COutcome outcome = Get(session, server.Port());
    EXPECT_EQ(outcome.nError, GetParam().nError) << "status " << outcome.nStatus;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InternetBrokenServer,
    testing::Values(CBrokenCase{"ResetMidBody",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(
                                        fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                                std::string(1000, 'a'));
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    CFetchRawServer::Reset(fd);
                                },
                                ERROR_INTERNET_CONNECTION_RESET},
                    CBrokenCase{"ClosedMidBody",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(
                                        fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                                std::string(1000, 'a'));
                                },
                                ERROR_INTERNET_CONNECTION_ABORTED},
                    CBrokenCase{"ClosedWithoutReply",
                                [](CFetchRawServer& s, int fd) { s.ReadRequest(fd); },
                                ERROR_HTTP_INVALID_SERVER_RESPONSE},
                    CBrokenCase{"GarbageStatusLine",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(fd,
                                                             "GARBAGE LINE\r\nFoo: bar\r\n\r\n");
                                },
                                ERROR_HTTP_INVALID_SERVER_RESPONSE},
                    CBrokenCase{"SilentBeforeStatus",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    s.Silence(10000);
                                },
                                ERROR_INTERNET_TIMEOUT},
                    CBrokenCase{"HeadersThenSilence",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(
                                        fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
                                    s.Silence(10000);
                                },
                                ERROR_INTERNET_TIMEOUT},
                    CBrokenCase{"PartOfBodyThenSilence",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(
                                        fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
                                    s.Silence(10000);
                                },
                                ERROR_INTERNET_TIMEOUT},
                    CBrokenCase{"StatusLineThenClosed",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\n");
                                },
                                ERROR_HTTP_INVALID_SERVER_RESPONSE},
                    CBrokenCase{"HalfAHeaderLineThenClosed",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(fd,
                                                             "HTTP/1.1 200 OK\r\nContent-Ty");
                                },
                                ERROR_HTTP_INVALID_SERVER_RESPONSE},
                    CBrokenCase{"HeaderLineTooLong",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nX-Long: " +
                                                                     std::string(300000, 'h') +
                                                                     "\r\n\r\nok");
                                },
                                ERROR_HTTP_INVALID_SERVER_RESPONSE},
                    CBrokenCase{"StatusLineTooLong",
                                [](CFetchRawServer& s, int fd)
                                {
                                    s.ReadRequest(fd);
                                    CFetchRawServer::SendAll(fd, "HTTP/1.1 200 " +
                                                                     std::string(300000, 'o') +
                                                                     "\r\n\r\nok");
                                },
                                ERROR_HTTP_INVALID_SERVER_RESPONSE}),
    [](const testing::TestParamInfo<CBrokenCase>& info) { return info.param.szName; });

TEST(InternetSession, RefusedConnectionIsTriedTheRetryCountAndReported)
{
    CInternetSession session = DirectSession();
    session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 3);
    session.SetOption(INTERNET_OPTION_CONNECT_BACKOFF, 100);
    const auto start = std::chrono::steady_clock::now();
    COutcome outcome = Get(session, FetchClosedPort());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.nError, ERROR_INTERNET_CANNOT_CONNECT);
    // Three tries have two back-offs between them.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
}

TEST(InternetSession, EndlessBodyIsCutAt64MiBAndCountsAsReceived)
{
    CFetchRawServer server(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            std::string chunk(1 << 20, 'z');
            for (int i = 0; i < 200 && !s.IsStopping(); ++i) // 200 MiB at most
                if (!CFetchRawServer::SendAll(fd, chunk))
                    break;
        });
    CInternetSession session = DirectSession();
    COutcome outcome = Get(session, server.Port());
    EXPECT_EQ(outcome.nError, 0u);
    EXPECT_EQ(outcome.nStatus, 200u);
    EXPECT_EQ(outcome.strBody.size(), INTERNET_MAX_BODY);
}

TEST(InternetSession, RedirectsAreFollowedAndCredentialsStayWithTheirHost)
{
    CFetchHttpServer other;
    other.Server().Get("/landing", [](const httplib::Request&, httplib::Response& res)
                       { res.set_content("other", "text/plain"); });
    other.Start();
    CFetchHttpServer server;
    server.Server().Get("/same", [](const httplib::Request&, httplib::Response& res)
                        { res.set_redirect("/final"); });
    server.Server().Get("/final", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("final", "text/plain"); });
    const std::string otherUrl = other.Url("/landing");
    server.Server().Get("/away", [otherUrl](const httplib::Request&, httplib::Response& res)
                        { res.set_redirect(otherUrl); });
    server.Server().Get("/loop", [](const httplib::Request&, httplib::Response& res)
                        { res.set_redirect("/loop"); });
    server.Start();
    CInternetSession session = DirectSession();
    const std::vector<std::string> auth = {"Authorization: Basic dTpw"};

    COutcome same = Get(session, server.Port(), "/same", auth);
    EXPECT_EQ(same.nStatus, 200u);
    EXPECT_EQ(same.strBody, "final");
    EXPECT_EQ(same.strHeaders.rfind("HTTP/1.1 200", 0), 0u) << "headers of the final response";

    COutcome away = Get(session, server.Port(), "/away", auth);
    EXPECT_EQ(away.nStatus, 200u);
    EXPECT_EQ(away.strBody, "other");

    COutcome loop = Get(session, server.Port(), "/loop");
    EXPECT_EQ(loop.nError, ERROR_HTTP_REDIRECT_FAILED);

    auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].strPath, "/final");
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic dTpw");
    auto otherRequests = other.Requests();
    ASSERT_EQ(otherRequests.size(), 1u);
    EXPECT_FALSE(otherRequests[0].Has("Authorization")) << "credentials sent to another port";
}

TEST(InternetSession, CancelFromAnotherThreadEndsATransferInFlight)
{
    CFetchRawServer server(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            s.Silence(20000);
        });
    auto pCancel = std::make_shared<CInternetCancel>();
    CInternetSession session("", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0, pCancel);
    auto result = std::async(std::launch::async, [&] { return Get(session, server.Port()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pCancel->Cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get().nError, ERROR_INTERNET_OPERATION_CANCELLED);
    // Cancelled stays cancelled: the next request fails at once.
    EXPECT_EQ(Get(session, server.Port()).nError, ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST(InternetSession, ProxyHeadersGoToTheProxyAndServerCredentialsNeverIntoConnect)
{
    CFetchRawServer proxy(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            CFetchRawServer::SendAll(
                fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
        });
    CInternetSession session("", 1, INTERNET_OPEN_TYPE_PROXY,
                             "127.0.0.1:" + std::to_string(proxy.Port()), 0);
    const std::vector<std::string> headers = {
        "Authorization: Basic c2VydmVy",
        "Proxy-Authorization: Basic cHJveHk=", "Proxy-Connection: Keep-Alive"};
    COutcome plain = Get(session, 8080, "/p", headers, false, "origin.invalid");
    EXPECT_EQ(plain.nError, 0u);
    EXPECT_EQ(plain.nStatus, 407u);
    COutcome secure = Get(session, 8443, "/s", headers, true, "origin.invalid");
    EXPECT_EQ(secure.nError, 0u);
    EXPECT_EQ(secure.nStatus, 407u);

    auto received = proxy.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].rfind("GET http://origin.invalid:8080/p HTTP/1.1\r\n", 0), 0u)
        << received[0];
    EXPECT_NE(received[0].find("Proxy-Authorization: Basic cHJveHk=\r\n"), std::string::npos);
    EXPECT_NE(received[0].find("Authorization: Basic c2VydmVy\r\n"), std::string::npos);
    EXPECT_EQ(received[1].rfind("CONNECT origin.invalid:8443 HTTP/1.1\r\n", 0), 0u) << received[1];
    EXPECT_NE(received[1].find("Proxy-Authorization: Basic cHJveHk=\r\n"), std::string::npos);
    EXPECT_EQ(received[1].find("\r\nAuthorization:"), std::string::npos) << received[1];
}

class InternetTls : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pCa = new CFetchTestCa();
        s_pNginx = new CFetchNginx(s_pCa);
        s_pNginx->AddFile("index.html", "secure");
        s_bReady = s_pCa->IsReady() && s_pNginx->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_pNginx;
        delete s_pCa;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_bReady) << "openssl or nginx did not start";
        setenv("SSL_CERT_FILE", s_pCa->CaFile().c_str(), 1);
    }

    static inline CFetchTestCa* s_pCa = nullptr;
    static inline CFetchNginx* s_pNginx = nullptr;
    static inline bool s_bReady = false;
};

TEST_F(InternetTls, CertificatesAreVerifiedAgainstTheTrustedStore)
{
    const struct
    {
        CFetchTestCa::Kind kind;
        uint32_t nError;
    } cases[] = {{CFetchTestCa::VALID, 0},
                 {CFetchTestCa::EXPIRED, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
                 {CFetchTestCa::OTHER_NAME, ERROR_INTERNET_SEC_CERT_CN_INVALID},
                 {CFetchTestCa::UNTRUSTED, ERROR_INTERNET_INVALID_CA}};
    for (const auto& c : cases)
    {
        CInternetSession session = DirectSession();
        COutcome outcome = Get(session, s_pNginx->TlsPort(c.kind), "/index.html", {}, true);
        EXPECT_EQ(outcome.nError, c.nError) << "certificate kind " << c.kind;
        if (c.nError == 0)
        {
            EXPECT_EQ(outcome.nStatus, 200u);
            EXPECT_EQ(outcome.strBody, "secure");
        }
    }
}

TEST_F(InternetTls, WithoutTheTestCaTheSystemStoreRefusesTheServer)
{
    unsetenv("SSL_CERT_FILE");
    CInternetSession session = DirectSession();
    COutcome outcome =
        Get(session, s_pNginx->TlsPort(CFetchTestCa::VALID), "/index.html", {}, true);
    EXPECT_EQ(outcome.nError, ERROR_INTERNET_INVALID_CA);
}

TEST_F(InternetTls, PhasesOfAFreshAndOfAKeptAliveConnection)
{
    const struct
    {
        const char* szScheme;
        uint16_t nPort;
        bool bSecure;
    } cases[] = {{"http", s_pNginx->HttpPort(), false},
                 {"https", s_pNginx->TlsPort(CFetchTestCa::VALID), true}};
    for (const auto& c : cases)
    {
        CInternetSession session = DirectSession();
        for (int nFetch = 1; nFetch <= 2; ++nFetch)
        {
            SCOPED_TRACE(std::string(c.szScheme) + " fetch " + std::to_string(nFetch));
            const auto start = std::chrono::steady_clock::now();
            COutcome outcome = Get(session, c.nPort, "/index.html", {}, c.bSecure);
            const auto nElapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
            ASSERT_EQ(outcome.nStatus, 200u) << outcome.nError;
            const CInternetPhases& p = outcome.phases;
            for (int64_t nPhase : {p.nLookup, p.nConnect, p.nTls, p.nFirstByte, p.nTransfer})
                EXPECT_GE(nPhase, 0);
            EXPECT_LE(p.nLookup + p.nConnect + p.nTls + p.nFirstByte + p.nTransfer, nElapsedUs);
            EXPECT_GT(p.nFirstByte, 0);
            if (nFetch == 1)
            {
                EXPECT_GT(p.nLookup, 0);
                EXPECT_EQ(p.nTls > 0, c.bSecure);
            }
            else
            {
                EXPECT_EQ(p.nLookup, 0);
                EXPECT_EQ(p.nConnect, 0);
                EXPECT_EQ(p.nTls, 0);
            }
        }
    }
}

TEST_F(InternetTls, TheCertificateEndIsReadAtTheHandshakeAndKeptWithItsConnection)
{
    const int64_t nYear = s_pCa->NotAfter(CFetchTestCa::VALID_YEAR);
    const int64_t nTenDays = s_pCa->NotAfter(CFetchTestCa::VALID_10_DAYS);
    const uint16_t nYearPort = s_pNginx->TlsPort(CFetchTestCa::VALID_YEAR);
    const uint16_t nTenDaysPort = s_pNginx->TlsPort(CFetchTestCa::VALID_10_DAYS);
    const uint16_t nHttpPort = s_pNginx->HttpPort();
    // One session: each server keeps its connection, and going back to one reuses it.
    const struct
    {
        uint16_t nPort;
        const char* szPath;
        bool bNewConnection;
        uint32_t nStatus;
        int64_t nCertExpiry;
    } steps[] = {
        {nYearPort, "/index.html", true, 200, nYear},
        {nYearPort, "/index.html", false, 200, nYear},
        {nTenDaysPort, "/index.html", true, 200, nTenDays},
        {nYearPort, "/index.html", false, 200, nYear},
        {nHttpPort, "/index.html", true, 200, 0},
        {nTenDaysPort, "/missing", false, 404, nTenDays},
        {nHttpPort, "/index.html", false, 200, 0},
    };
    CInternetSession session = DirectSession();
    int nStep = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(++nStep));
        const bool bSecure = step.nPort != nHttpPort;
        COutcome outcome = Get(session, step.nPort, step.szPath, {}, bSecure);
        EXPECT_EQ(outcome.nStatus, step.nStatus) << outcome.nError;
        EXPECT_EQ(outcome.phases.nLookup > 0, step.bNewConnection);
        EXPECT_EQ(outcome.nCertExpiry, step.nCertExpiry);
    }
    // The dates are those the test CA chose, a year and ten days from now.
    EXPECT_GT(nYear, nTenDays);
    EXPECT_GT(nTenDays, static_cast<int64_t>(std::time(nullptr)));
}

TEST(InternetSession, SilenceOnAReusedConnectionIsATimeOut)
{
    // The first request is answered; the second, on the same connection, never is.
    CFetchRawServer server(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            s.ReadRequest(fd);
            s.Silence(10000);
        });
    CInternetSession session = DirectSession();
    session.SetOption(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, 300);
    EXPECT_EQ(Get(session, server.Port()).nStatus, 200u);
    auto result = std::async(std::launch::async, [&] { return Get(session, server.Port()); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get().nError, ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(InternetSession, AProxyAddressWithoutPortIsReachedOnPort80)
{
    std::vector<std::string> received;
    std::vector<uint32_t> statuses;
    std::string strSkip = CNetNamespace::Run(
        {},
        [&]
        {
            CFetchRawServer proxy(CFetchRawServer::KeepAliveScript, 80);
            for (const char* szProxy : {"127.0.0.1", "http://127.0.0.1"})
            {
                CInternetSession session("", 1, INTERNET_OPEN_TYPE_PROXY, szProxy, 0);
                COutcome outcome = Get(session, 8080, "/p", {}, false, "origin.invalid");
                statuses.push_back(outcome.nError ? outcome.nError : outcome.nStatus);
            }
            received = proxy.Received();
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(statuses, (std::vector<uint32_t>{200, 200}));
    ASSERT_EQ(received.size(), 2u);
    for (const std::string& request : received)
        EXPECT_EQ(request.rfind("GET http://origin.invalid:8080/p HTTP/1.1\r\n", 0), 0u) << request;
}

namespace
{
// Sets environment variables for one test and puts the old values back.
class CEnvironment
{
public:
    CEnvironment(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [szName, value] : values)
        {
            const char* szOld = std::getenv(szName);
            m_arrOld.emplace_back(szName, szOld ? std::optional<std::string>(szOld)
                                                : std::nullopt);
            setenv(szName, value.c_str(), 1);
        }
    }
    ~CEnvironment()
    {
        for (const auto& [name, old] : m_arrOld)
        {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_arrOld;
};
} // namespace

TEST(InternetSession, ProxyVariablesOfTheEnvironmentDoNotDecideWhereRequestsGo)
{
    CFetchRawServer origin(CFetchRawServer::KeepAliveScript);
    CFetchRawServer proxy(CFetchRawServer::KeepAliveScript);
    CFetchRawServer stranger(CFetchRawServer::KeepAliveScript);
    const std::string strStranger = "http://127.0.0.1:" + std::to_string(stranger.Port());
    CEnvironment environment{{"NO_PROXY", "*"},          {"no_proxy", "*"},
                             {"http_proxy", strStranger}, {"HTTPS_PROXY", strStranger},
                             {"https_proxy", strStranger}, {"ALL_PROXY", strStranger},
                             {"all_proxy", strStranger}};

    CInternetSession viaProxy("", 1, INTERNET_OPEN_TYPE_PROXY,
                              "127.0.0.1:" + std::to_string(proxy.Port()), 0);
    EXPECT_EQ(Get(viaProxy, origin.Port(), "/proxied").nStatus, 200u);
    CInternetSession direct = DirectSession();
    EXPECT_EQ(Get(direct, origin.Port(), "/direct").nStatus, 200u);

    auto proxied = proxy.Received();
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0].rfind("GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                                   "/proxied HTTP/1.1\r\n",
                               0),
              0u)
        << proxied[0];
    auto atOrigin = origin.Received();
    ASSERT_EQ(atOrigin.size(), 1u);
    EXPECT_EQ(atOrigin[0].rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << atOrigin[0];
    EXPECT_EQ(stranger.ConnectionCount(), 0);
}

TEST(InternetSession, TheRequestTargetIsEncodedWhereTheTypedTextMayNotStand)
{
    const struct
    {
        const char* szTyped;
        const char* szSent;
    } cases[] = {
        {"/ok?x=a b", "/ok?x=a%20b"},
        {"/a b/%41%zz%4", "/a%20b/%41%25zz%254"},
        {"/q?\"<>\\^`{|}", "/q?%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"/caf\xC3\xA9\t1", "/caf%C3%A9%091"},
        {"/keep/-._~!$&'()*+,;=:@?a=/b c", "/keep/-._~!$&'()*+,;=:@?a=/b%20c"},
    };
    CFetchRawServer server(CFetchRawServer::KeepAliveScript);
    CInternetSession session = DirectSession();
    for (const auto& c : cases)
    {
        COutcome outcome = Get(session, server.Port(), c.szTyped);
        EXPECT_EQ(outcome.nError, 0u) << c.szTyped;
        EXPECT_EQ(outcome.nStatus, 200u) << c.szTyped;
    }
    auto received = server.Received();
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const std::string line = std::string("GET ") + cases[i].szSent + " HTTP/1.1\r\n";
        EXPECT_EQ(received[i].rfind(line, 0), 0u) << received[i];
    }
}

TEST(InternetSession, AHostTextThatIsNoNameFailsAsUnresolvedAndSendsNothing)
{
    // Inside a namespace of its own: today's libcurl re-reads such texts and goes to port 80.
    // An IPv6 address is taken whole or not at all: a NUL byte does not end it early.
    const std::string hosts[] = {"evil@127.0.0.1", "127.0.0.1?q=1",   "127.0.0.1#f",
                                 "127.0.0.1/x",    "127.0.0.1 x",     "%31%32%37.0.0.1",
                                 "u:p@127.0.0.1",  std::string("::1\0\"x::1%g", 11),
                                 "::1 x",          "::1%e th"};
    std::vector<std::string> failures;
    int nServerConnections = -1;
    int nProxyConnections = -1;
    std::string strSkip = CNetNamespace::Run(
        {},
        [&]
        {
            CFetchRawServer server(CFetchRawServer::KeepAliveScript);
            CFetchRawServer proxy(CFetchRawServer::KeepAliveScript);
            CInternetSession direct = DirectSession();
            CInternetSession viaProxy("", 1, INTERNET_OPEN_TYPE_PROXY,
                                      "127.0.0.1:" + std::to_string(proxy.Port()), 0);
            for (const std::string& strHost : hosts)
            {
                for (CInternetSession* pSession : {&direct, &viaProxy})
                {
                    COutcome outcome = Get(*pSession, server.Port(), "/", {}, false, strHost);
                    if (outcome.nError != ERROR_INTERNET_NAME_NOT_RESOLVED)
                        failures.push_back(strHost + (pSession == &direct
                                                                      ? " direct: "
                                                                      : " via proxy: ") +
                                           std::to_string(outcome.nError) + "/" +
                                           std::to_string(outcome.nStatus));
                }
            }
            nServerConnections = server.ConnectionCount();
            nProxyConnections = proxy.ConnectionCount();
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
    EXPECT_EQ(nServerConnections, 0);
    EXPECT_EQ(nProxyConnections, 0);
}

TEST(InternetSession, AnAddressTooLongToRequestIsAnInvalidUrl)
{
    CFetchRawServer server(CFetchRawServer::KeepAliveScript);
    CInternetSession session = DirectSession();
    EXPECT_EQ(Get(session, server.Port(), "/" + std::string(1 << 20, 'a')).nError,
              ERROR_INTERNET_INVALID_URL);
    EXPECT_EQ(server.ConnectionCount(), 0);
}
