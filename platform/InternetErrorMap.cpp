#include "platform/InternetErrorMap.h"

#include "platform/InternetConstants.h"

#include <cerrno>
#include <curl/curl.h>

namespace
{
// OpenSSL's X509_V_* verify results, as CURLINFO_SSL_VERIFYRESULT reports them.
constexpr long X509_OK = 0;
constexpr long X509_UNSPECIFIED = 1;
constexpr long X509_CERT_NOT_YET_VALID = 9;
constexpr long X509_CERT_HAS_EXPIRED = 10;
constexpr long X509_DEPTH_ZERO_SELF_SIGNED = 18;
constexpr long X509_SELF_SIGNED_IN_CHAIN = 19;
constexpr long X509_UNABLE_TO_GET_ISSUER_LOCALLY = 20;
constexpr long X509_UNABLE_TO_VERIFY_LEAF = 21;
constexpr long X509_CERT_UNTRUSTED = 27;
constexpr long X509_HOSTNAME_MISMATCH = 62;

uint32_t MapVerifyResult(long nVerifyResult)
{
    switch (nVerifyResult)
    {
    case X509_CERT_NOT_YET_VALID:
    case X509_CERT_HAS_EXPIRED:
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_DEPTH_ZERO_SELF_SIGNED:
    case X509_SELF_SIGNED_IN_CHAIN:
    case X509_UNABLE_TO_GET_ISSUER_LOCALLY:
    case X509_UNABLE_TO_VERIFY_LEAF:
    case X509_CERT_UNTRUSTED:
        return ERROR_INTERNET_INVALID_CA;
    case X509_OK:
    case X509_UNSPECIFIED: // the chain was good: libcurl's own host name check refused it
    case X509_HOSTNAME_MISMATCH:
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    default:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
}

uint32_t MapSocketError(long nOsErrno)
{
    switch (nOsErrno)
    {
    case ECONNRESET:
    case EPIPE:
        return ERROR_INTERNET_CONNECTION_RESET;
    case ETIMEDOUT: // TCP_USER_TIMEOUT: sent data stayed unacknowledged
        return ERROR_INTERNET_TIMEOUT;
    default:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}
} // namespace

uint32_t MapCurlError(int nCurlCode, long nOsErrno, long nVerifyResult)
{
    switch (static_cast<CURLcode>(nCurlCode))
    {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return MapSocketError(nOsErrno);
    case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // an HTTP/0.9 (garbage) reply
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_PEER_FAILED_VERIFICATION:
        return MapVerifyResult(nVerifyResult);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_PRET_FAILED:
    case CURLE_FTP_BAD_FILE_LIST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return ERROR_FTP_DROPPED;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_INTERNET_OUT_OF_HANDLES;
    default:
        // Anything else is a fault of our own use of the library, never a code without a name.
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}
