#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetHttpConnection.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"
#include "platform/InternetStartup.h"
#include "tests/support/FetchNginx.h"
#include "tests/support/FetchTestCa.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The program's start-up, then https through it: TLS set up without OpenSSL's error text still
// verifies certificates and maps their failures. A process of its own, as the start-up is once
// per process (a test library that sets OpenSSL up when it loads, as cpp-httplib's shared
// library does in unoptimised builds, brings the text back, and the test still holds).
TEST(InternetStartup, TlsStartedWithoutErrorTextStillVerifiesCertificates)
{
    ASSERT_TRUE(InternetStartup());

    CFetchTestCa ca;
    CFetchNginx nginx(&ca);
    nginx.AddFile("index.html", "secure");
    ASSERT_TRUE(ca.IsReady() && nginx.Start()) << "openssl or nginx did not start";
    setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);

    const struct
    {
        CFetchTestCa::Kind kind;
        uint32_t nError;
    } cases[] = {{CFetchTestCa::VALID, 0},
                 {CFetchTestCa::EXPIRED, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
                 {CFetchTestCa::UNTRUSTED, ERROR_INTERNET_INVALID_CA}};
    for (const auto& c : cases)
    {
        CInternetSession session("Vantorel-Test", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0);
        auto pConnection = session.GetHttpConnection("127.0.0.1", nginx.TlsPort(c.kind));
        auto pFile = pConnection->OpenRequest("GET", "/index.html", INTERNET_FLAG_SECURE);
        uint32_t nError = 0, nStatus = 0;
        std::string strBody;
        try
        {
            pFile->SendRequest();
            pFile->QueryInfoStatusCode(nStatus);
            char buffer[256];
            while (uint32_t n = pFile->Read(buffer, sizeof buffer))
                strBody.append(buffer, n);
        }
        catch (const CInternetException& e)
        {
            nError = e.m_dwError;
        }
        pFile->Close();
        EXPECT_EQ(nError, c.nError) << "certificate kind " << c.kind;
        if (c.nError == 0)
        {
            EXPECT_EQ(nStatus, 200u);
            EXPECT_EQ(strBody, "secure");
        }
    }
    unsetenv("SSL_CERT_FILE");
}
} // namespace
