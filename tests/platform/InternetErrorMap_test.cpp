#include "platform/InternetConstants.h"
#include "platform/InternetErrorMap.h"

#include <cerrno>
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace
{
// The internet error numbers that have a name in the status vocabulary.
bool HasName(uint32_t n)
{
    return (n >= 12001 && n <= 12033) || (n >= 12036 && n <= 12048) || (n >= 12110 && n <= 12111) ||
           (n >= 12130 && n <= 12138) || (n >= 12150 && n <= 12160);
}
} // namespace

TEST(InternetErrorMap, EveryCurlCodeGetsANamedNumber)
{
    for (int code = 1; code < CURL_LAST; ++code)
    {
        for (long osErrno : {0L, long(ECONNRESET), long(ETIMEDOUT), long(EPIPE)})
        {
            for (long verify : {0L, 10L, 20L, 62L, 99L})
            {
                uint32_t n = MapCurlError(code, osErrno, verify);
                EXPECT_TRUE(HasName(n)) << "curl code " << code << " gave " << n;
            }
        }
    }
}

TEST(InternetErrorMap, TheNumbersUsersSee)
{
    struct CCase
    {
        CURLcode code;
        long osErrno;
        long verify;
        uint32_t expected;
    };
    const CCase cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, ERROR_INTERNET_CANNOT_CONNECT},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, ERROR_INTERNET_TIMEOUT},
        {CURLE_RECV_ERROR, ECONNRESET, 0, ERROR_INTERNET_CONNECTION_RESET},
        {CURLE_SEND_ERROR, EPIPE, 0, ERROR_INTERNET_CONNECTION_RESET},
        {CURLE_RECV_ERROR, ETIMEDOUT, 0, ERROR_INTERNET_TIMEOUT},
        {CURLE_PARTIAL_FILE, 0, 0, ERROR_INTERNET_CONNECTION_ABORTED},
        {CURLE_GOT_NOTHING, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {CURLE_WEIRD_SERVER_REPLY, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {CURLE_TOO_MANY_REDIRECTS, 0, 0, ERROR_HTTP_REDIRECT_FAILED},
        {CURLE_PEER_FAILED_VERIFICATION, 10, 10, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 0, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 1, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 20, ERROR_INTERNET_INVALID_CA},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 19, ERROR_INTERNET_INVALID_CA},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
        {CURLE_ABORTED_BY_CALLBACK, 0, 0, ERROR_INTERNET_OPERATION_CANCELLED},
        {CURLE_LOGIN_DENIED, 0, 0, ERROR_INTERNET_LOGIN_FAILURE},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(MapCurlError(c.code, c.osErrno, c.verify), c.expected) << "curl code " << c.code;
}
