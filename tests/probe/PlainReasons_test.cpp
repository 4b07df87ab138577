#include "platform/InternetConstants.h"
#include "platform/InternetErrorMap.h"
#include "probe/PlainReasons.h"
#include "probe/StatusNames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>

namespace
{
// Every number the connection layer and the URL monitor report: whatever the libcurl failure
// map gives, over every code (and past the last one), the socket errors and certificate verify
// results it reads, and the numbers thrown without it.
std::set<uint32_t> ReportedNumbers()
{
    std::set<uint32_t> numbers = {
        ERROR_INTERNET_OUT_OF_HANDLES,      ERROR_INTERNET_TIMEOUT,
        ERROR_INTERNET_INTERNAL_ERROR,      ERROR_INTERNET_INVALID_URL,
        ERROR_INTERNET_UNRECOGNIZED_SCHEME, ERROR_INTERNET_NAME_NOT_RESOLVED,
        ERROR_INTERNET_OPERATION_CANCELLED, ERROR_HTTP_REDIRECT_FAILED,
    };
    for (int nCurlCode = 1; nCurlCode < 128; ++nCurlCode)
        for (long nErrno : {0L, long(ECONNRESET), long(EPIPE), long(ETIMEDOUT), long(EIO)})
            for (long nVerify = 0; nVerify <= 100; ++nVerify)
                numbers.insert(MapCurlError(nCurlCode, nErrno, nVerify));
    return numbers;
}

TEST(PlainReasons, EveryReportedErrorNumberHasWordsThenItsNameAndNumber)
{
    const std::set<uint32_t> numbers = ReportedNumbers();
    // The map reaches the certificate, socket and FTP numbers, not only its default.
    for (uint32_t nMapped : {ERROR_INTERNET_SEC_CERT_DATE_INVALID, ERROR_INTERNET_INVALID_CA,
                             ERROR_INTERNET_CONNECTION_RESET, ERROR_FTP_DROPPED})
        EXPECT_EQ(numbers.count(nMapped), 1u) << nMapped;
    for (uint32_t nNumber : numbers)
    {
        SCOPED_TRACE(nNumber);
        const char* szWords = GetReasonWords(nNumber);
        ASSERT_NE(szWords, nullptr);
        const char* szName = FindStatusName(nNumber);
        ASSERT_NE(szName, nullptr);
        EXPECT_EQ(GetPlainReason(int32_t(nNumber)),
                  std::string(szWords) + " (" + szName + ", " + std::to_string(nNumber) + ")");
        // Words, not another constant name.
        EXPECT_EQ(std::string(szWords).find('_'), std::string::npos) << szWords;
    }
}

TEST(PlainReasons, EveryNamedHttpStatusHasItsReasonPhrase)
{
    for (uint32_t nStatus = 100; nStatus < 1000; ++nStatus)
    {
        if (FindStatusName(nStatus))
        {
            EXPECT_NE(GetReasonWords(nStatus), nullptr) << nStatus;
        }
    }
}

TEST(PlainReasons, TextsAndFallbacks)
{
    const struct
    {
        int32_t nCode;
        const char* szText; // empty: none, the caller keeps its own text
    } cases[] = {
        {500, "HTTP 500 Internal Server Error (HTTP_STATUS_SERVER_ERROR)"},
        {404, "HTTP 404 Not Found (HTTP_STATUS_NOT_FOUND)"},
        {503, "HTTP 503 Service Unavailable (HTTP_STATUS_SERVICE_UNAVAIL)"},
        {401, "HTTP 401 Unauthorized (HTTP_STATUS_DENIED)"},
        {301, "HTTP 301 Moved Permanently (HTTP_STATUS_MOVED)"},
        // A registered status the vocabulary has no name for.
        {429, "HTTP 429 Too Many Requests"},
        {308, "HTTP 308 Permanent Redirect"},
        {12029, "connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)"},
        {12007, "name not resolved (ERROR_INTERNET_NAME_NOT_RESOLVED, 12007)"},
        {12002, "timed out (ERROR_INTERNET_TIMEOUT, 12002)"},
        {12045, "certificate not trusted (ERROR_INTERNET_INVALID_CA, 12045)"},
        {12037, "certificate expired or not yet valid (ERROR_INTERNET_SEC_CERT_DATE_INVALID, "
                "12037)"},
        // No words: an unregistered status, a named number nothing reports, unknown numbers.
        {599, ""},
        {418, ""},
        {12003, ""},
        {12034, ""},
        {0, ""},
        {-12029, ""},
        {INT32_MIN, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPlainReason(c.nCode), c.szText) << c.nCode;
}

TEST(StatusNames, FindGivesTheNameOrNull)
{
    for (uint32_t nCode = 0; nCode <= 20000; ++nCode)
    {
        const char* szFound = FindStatusName(nCode);
        if (szFound)
        {
            EXPECT_EQ(szFound, GetStatusName(nCode)) << nCode;
        }
        else
        {
            EXPECT_STREQ(GetStatusName(nCode), "Error Not Found") << nCode;
        }
    }
    EXPECT_EQ(FindStatusName(12029), GetStatusName(12029));
    EXPECT_EQ(FindStatusName(599), nullptr);
}
} // namespace
