#pragma once

#include <cstdint>

// One table from a libcurl failure to the internet error number shown to the user.
// nCurlCode is a CURLcode, nOsErrno the CURLINFO_OS_ERRNO of the transfer and nVerifyResult
// its CURLINFO_SSL_VERIFYRESULT (an OpenSSL X509_V_* code). Stateless; any thread.
uint32_t MapCurlError(int nCurlCode, long nOsErrno, long nVerifyResult);
