#pragma once

#include "platform/InternetPhases.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CInternetCancel;

// The engine under a session: one curl easy handle (kept, so that its connection is reused)
// driven through one multi handle, so that watchdogs and cancellation act at once.
// Thread contract: one thread drives it; only the cancel object crosses threads.
class CInternetTransfer
{
public:
    struct COptions
    {
        uint32_t dwConnectTimeout;
        uint32_t dwSendTimeout;
        uint32_t dwReceiveTimeout;
        uint32_t dwConnectBackoff;
        uint32_t dwConnectRetries;
    };

    struct CHttpRequest
    {
        std::string strUrl;
        std::string strAgent;
        std::string strProxy;                     // empty: direct
        std::vector<std::string> arrHeaders;      // to the server
        std::vector<std::string> arrProxyHeaders; // to the proxy only
    };

    // Throws CInternetException when the handles cannot be made.
    explicit CInternetTransfer(std::shared_ptr<CInternetCancel> pCancel);
    ~CInternetTransfer();
    CInternetTransfer(const CInternetTransfer&) = delete;
    CInternetTransfer& operator=(const CInternetTransfer&) = delete;

    COptions m_options;

    // Runs the request up to the final response's first body byte, with the connect retries.
    // Throws CInternetException when no status was received.
    void SendHttp(const CHttpRequest& request);
    long GetStatus() const { return m_nStatus; }
    // The final response's header block, CR LF after each line.
    const std::string& GetRawHeaders() const { return m_strHeaders; }
    // At most nCount body bytes; 0 at the end; throws CInternetException.
    uint32_t Read(void* pBuffer, uint32_t nCount);
    // How the time of the last request divided: final once its body has been read.
    CInternetPhases GetPhases() const;
    // The end of validity of the server certificate on the connection that gave the last
    // response, s since 1970 UTC; 0 for http, or when not known.
    int64_t GetCertExpiry() const { return m_nCertExpiry; }
    // The server address the last request connected to ("::1", "10.0.0.1"); empty when it
    // made no connection or went through a proxy.
    std::string GetConnectedAddress() const;

    // Connects and logs in; throws CInternetException.
    void LoginFtp(const std::string& strUrl, const std::string& strUserName,
                  const std::string& strPassword);

    // Leaves the transfer; an unfinished one closes its connection.
    void End();
    CInternetCancel& GetCancel() { return *m_pCancel; }

private:
    using Clock = std::chrono::steady_clock;

    struct CEasyDeleter
    {
        void operator()(CURL* p) const { curl_easy_cleanup(p); }
    };
    struct CMultiDeleter
    {
        void operator()(CURLM* p) const { curl_multi_cleanup(p); }
    };
    struct CSlistDeleter
    {
        void operator()(curl_slist* p) const { curl_slist_free_all(p); }
    };
    using SlistPtr = std::unique_ptr<curl_slist, CSlistDeleter>;

    void Begin();
    void BeginHttp(const CHttpRequest& request);
    void Drive(const std::function<bool()>& fnEnough);
    void Finish(CURLcode result);
    bool IsConnectFailure() const;
    bool RequestSent() const;
    uint32_t ErrorNumber() const;
    void CheckResponse();
    void NoteConnection();
    bool IsSecure() const;
    int64_t ReadCertExpiry() const;
    std::string ConnectionKey() const;
    static SlistPtr MakeList(const std::vector<std::string>& arrLines);

    size_t TakeHeader(const char* pData, size_t nLength);
    size_t TakeBody(const char* pData, size_t nLength);
    static size_t OnHeader(char* pData, size_t nSize, size_t nItems, void* pUser);
    static size_t OnBody(char* pData, size_t nSize, size_t nItems, void* pUser);
    static int OnProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int OnSocket(void* pUser, curl_socket_t fd, curlsocktype purpose);

    std::shared_ptr<CInternetCancel> m_pCancel;
    std::unique_ptr<CURL, CEasyDeleter> m_pEasy;
    std::unique_ptr<CURLM, CMultiDeleter> m_pMulti;
    SlistPtr m_pHeaders;
    SlistPtr m_pProxyHeaders;

    // State of the transfer in progress.
    bool m_bAdded = false;
    bool m_bDone = false;
    bool m_bHttp = false;
    bool m_bViaProxy = false;
    CURLcode m_result = CURLE_OK;
    bool m_bConnected = false;
    bool m_bSocketOpened = false;
    bool m_bWatchdog = false;
    bool m_bBodyStarted = false;
    bool m_bSkipBody = false;
    bool m_bCapped = false;
    bool m_bHeadersComplete = false;
    uint64_t m_nBody = 0;
    long m_nStatus = 0;
    uint32_t m_nDeferredError = 0;
    std::string m_strHeaders;
    std::string m_strPending;
    size_t m_nPendingPos = 0;
    Clock::time_point m_connectedAt;
    Clock::time_point m_lastReceived;
    long m_nConnectsSeen = 0; // new connections of this transfer met by a response so far
    int64_t m_nCertExpiry = 0;

    // The connections made for responses, newest first, each with its certificate's end of
    // validity: libcurl gives the certificate when it makes a connection, not when it reuses
    // one. More than libcurl's cache keeps for one handle (4).
    static constexpr size_t MAX_KEPT_CONNECTIONS = 8;
    struct CKeptConnection
    {
        std::string strKey; // local and remote address and port
        int64_t nCertExpiry = 0;
    };
    std::vector<CKeptConnection> m_arrKeptConnections;
};
