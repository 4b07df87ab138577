#pragma once

#include "probe/FetchPhases.h"
#include "probe/FetchResult.h"

#include <cstdint>
#include <string>
#include <vector>

// The outcome of one HTTP fetch. A plain value; whoever holds one guards it.
class CHttpResult : public CFetchResult
{
public:
    CHttpResult() : CFetchResult(KIND_HTTP) {}

    // Start of an attempt: everything back to 0 or empty (the phases and the certificate's
    // end too) except the header lines, which only the headers of the next 200 response
    // replace.
    void Reset();

    std::vector<std::string> m_arrHeaderLines;
    std::string m_strUrl;
    std::string m_strAddress;     // m_strUrl with the port when it is not the scheme's own
    int32_t m_nContentLength = 0; // Content-Length; 0 when absent
    std::string m_strRawHeaders;  // as received, CR LF after each line
    std::string m_strLastModified;
    std::string m_strContentType; // lower-cased
    CFetchPhases m_phases;        // of the last attempt (its last connect try)
    int64_t m_nCertExpiry = 0;    // https: the server certificate's end of validity, s since
                                  // 1970 UTC, also on a kept-alive connection; 0: none
    // The server address the last attempt connected to ("::1", "10.0.0.1"); empty when it
    // connected nowhere, or only to a proxy.
    std::string m_strConnectedAddress;
};
