#pragma once

#include "platform/InternetPhases.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CInternetSession;

// One HTTP request and its response. SendRequest runs the exchange up to the response's first
// body byte; Read pulls the body. A final status other than 200 downloads no body.
// Thread contract: as its session.
class CHttpFile
{
public:
    CHttpFile(CInternetSession& session, std::string strUrl, uint32_t dwFlags);
    ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // One line "Name: value" (a trailing CR LF is dropped). With HTTP_ADDREQ_FLAG_REPLACE a
    // header of the same name (case ignored) is replaced. False for a line without a name.
    bool AddRequestHeaders(const std::string& strLine, uint32_t dwFlags);
    // Throws CInternetException.
    void SendRequest();
    bool QueryInfoStatusCode(uint32_t& dwStatus) const;
    // One of the HTTP_QUERY_* levels; false when the header is absent.
    bool QueryInfo(uint32_t dwLevel, std::string& strValue) const;
    // At most nCount bytes of the body, 0 at its end; throws CInternetException.
    uint32_t Read(void* pBuffer, uint32_t nCount);
    // How the time of the exchange divided, also after a failure; final once the body has
    // been read. All 0 before SendRequest.
    CInternetPhases QueryPhases() const;
    // https: the end of validity of the server certificate on the connection that gave the
    // response, s since 1970 UTC, also on a kept-alive connection; 0 for http or when unknown.
    int64_t QueryCertExpiry() const;
    // The server address the request connected to; empty without a connection or via a proxy.
    std::string QueryConnectedAddress() const;
    void Close();

private:
    CInternetSession& m_session;
    std::string m_strUrl;
    uint32_t m_dwFlags;
    std::vector<std::pair<std::string, std::string>> m_arrHeaders;
    bool m_bSent = false;
    bool m_bOpen = true;
};
