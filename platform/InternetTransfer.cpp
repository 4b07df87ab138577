#include "platform/InternetTransfer.h"

#include "platform/InternetCancel.h"
#include "platform/InternetCertDate.h"
#include "platform/InternetConstants.h"
#include "platform/InternetErrorMap.h"
#include "platform/InternetException.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

namespace
{
std::once_flag g_curlInit;

// Longest single poll: the loop looks at its watchdog at least this often.
constexpr int MAX_POLL_MS = 1000;

// A proxy address with no scheme or with http://, for which the HTTP default port applies.
bool IsHttpProxyAddress(const std::string& strProxy)
{
    const size_t nScheme = strProxy.find("://");
    if (nScheme == std::string::npos)
        return !strProxy.empty();
    std::string strScheme = strProxy.substr(0, nScheme);
    std::transform(strScheme.begin(), strScheme.end(), strScheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strScheme == "http";
}

std::string StripLineBreaks(std::string s)
{
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}
} // namespace

CInternetTransfer::CInternetTransfer(std::shared_ptr<CInternetCancel> pCancel)
    : m_options{INTERNET_DEFAULT_CONNECT_TIMEOUT, INTERNET_DEFAULT_SEND_TIMEOUT,
                INTERNET_DEFAULT_RECEIVE_TIMEOUT, INTERNET_DEFAULT_CONNECT_BACKOFF,
                INTERNET_DEFAULT_CONNECT_RETRIES},
      m_pCancel(std::move(pCancel))
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_pEasy.reset(curl_easy_init());
    m_pMulti.reset(curl_multi_init());
    if (!m_pEasy || !m_pMulti)
        throw CInternetException(ERROR_INTERNET_OUT_OF_HANDLES);
    m_pCancel->Attach(m_pMulti.get());
}

CInternetTransfer::~CInternetTransfer()
{
    End();
    m_pCancel->Detach(m_pMulti.get());
}

void CInternetTransfer::End()
{
    if (m_bAdded)
        curl_multi_remove_handle(m_pMulti.get(), m_pEasy.get());
    m_bAdded = false;
    m_pHeaders.reset();
    m_pProxyHeaders.reset();
}

CInternetTransfer::SlistPtr CInternetTransfer::MakeList(const std::vector<std::string>& arrLines)
{
    curl_slist* pList = nullptr;
    for (const std::string& line : arrLines)
    {
        curl_slist* pNext = curl_slist_append(pList, line.c_str());
        if (!pNext)
        {
            curl_slist_free_all(pList);
            throw CInternetException(ERROR_INTERNET_OUT_OF_HANDLES);
        }
        pList = pNext;
    }
    return SlistPtr(pList);
}

void CInternetTransfer::Begin()
{
    End();
    CURL* pEasy = m_pEasy.get();
    // Reset keeps the connection cache (it lives in the multi handle) but drops every option
    // of the previous request.
    curl_easy_reset(pEasy);
    m_bDone = false;
    m_result = CURLE_OK;
    m_bHttp = false;
    m_bViaProxy = false;
    m_bConnected = false;
    m_bSocketOpened = false;
    m_bWatchdog = false;
    m_bBodyStarted = false;
    m_bSkipBody = false;
    m_bCapped = false;
    m_bHeadersComplete = false;
    m_nBody = 0;
    m_nStatus = 0;
    m_nDeferredError = 0;
    m_strHeaders.clear();
    m_strPending.clear();
    m_nPendingPos = 0;
    m_nConnectsSeen = 0;
    m_nCertExpiry = 0;
    m_lastReceived = Clock::now();
    m_connectedAt = m_lastReceived;

    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A name lookup that hangs is abandoned, not waited for, when the transfer is cut short.
    curl_easy_setopt(pEasy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.dwConnectTimeout));
    curl_easy_setopt(pEasy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pEasy, CURLOPT_XFERINFOFUNCTION, &CInternetTransfer::OnProgress);
    curl_easy_setopt(pEasy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(pEasy, CURLOPT_SOCKOPTFUNCTION, &CInternetTransfer::OnSocket);
    curl_easy_setopt(pEasy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(pEasy, CURLOPT_HEADERFUNCTION, &CInternetTransfer::OnHeader);
    curl_easy_setopt(pEasy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, &CInternetTransfer::OnBody);
    curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, this);
}

void CInternetTransfer::BeginHttp(const CHttpRequest& request)
{
    Begin();
    m_bHttp = true;
    m_bViaProxy = !request.strProxy.empty();
    CURL* pEasy = m_pEasy.get();
    curl_easy_setopt(pEasy, CURLOPT_URL, request.strUrl.c_str());
    curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pEasy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    std::string strAgent = StripLineBreaks(request.strAgent);
    if (!strAgent.empty())
        curl_easy_setopt(pEasy, CURLOPT_USERAGENT, strAgent.c_str());
    // The settings alone decide where a request goes: an empty proxy keeps the environment's
    // *_proxy variables out of a direct session, an empty no-proxy list keeps NO_PROXY from
    // sending a proxy session's requests straight to the origin.
    curl_easy_setopt(pEasy, CURLOPT_PROXY, request.strProxy.c_str());
    curl_easy_setopt(pEasy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(pEasy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // An HTTP proxy address without a port means port 80 (libcurl's own default is 1080).
    // A port in the address still wins.
    if (IsHttpProxyAddress(request.strProxy))
        curl_easy_setopt(pEasy, CURLOPT_PROXYPORT, static_cast<long>(INTERNET_DEFAULT_HTTP_PORT));
    curl_easy_setopt(pEasy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Redirects are followed; libcurl's default keeps credentials to the host, port and
    // scheme they were given for (CURLOPT_UNRESTRICTED_AUTH stays off).
    curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pEasy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The server certificate's dates, gathered once per handshake.
    curl_easy_setopt(pEasy, CURLOPT_CERTINFO, 1L);
    if (const char* pFile = std::getenv("SSL_CERT_FILE"); pFile && *pFile)
        curl_easy_setopt(pEasy, CURLOPT_CAINFO, pFile);
    if (const char* pDir = std::getenv("SSL_CERT_DIR"); pDir && *pDir)
        curl_easy_setopt(pEasy, CURLOPT_CAPATH, pDir);
    // The proxy's headers go in the proxy request or the CONNECT, the server's never in a
    // CONNECT.
    m_pHeaders = MakeList(request.arrHeaders);
    m_pProxyHeaders = MakeList(request.arrProxyHeaders);
    curl_easy_setopt(pEasy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, m_pHeaders.get());
    curl_easy_setopt(pEasy, CURLOPT_PROXYHEADER, m_pProxyHeaders.get());
    if (curl_multi_add_handle(m_pMulti.get(), pEasy) != CURLM_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR);
    m_bAdded = true;
}

void CInternetTransfer::Finish(CURLcode result)
{
    if (m_bDone)
        return;
    m_bDone = true;
    // The connect time-out ran out before a socket was opened: it was spent waiting for the
    // name server, so the name could not be resolved (and trying again would wait as long).
    if (result == CURLE_OPERATION_TIMEDOUT && !m_bSocketOpened && !m_bConnected && !m_bWatchdog)
        result = CURLE_COULDNT_RESOLVE_HOST;
    // An HTTP reply whose header block never ended is a broken reply. libcurl takes a close
    // after the status line for a complete reply, and names a header line longer than it
    // accepts (once the request has gone out) as running out of memory.
    if (m_bHttp && !m_bHeadersComplete &&
        (result == CURLE_OK || (result == CURLE_OUT_OF_MEMORY && RequestSent())))
        result = CURLE_WEIRD_SERVER_REPLY;
    m_result = result;
}

void CInternetTransfer::Drive(const std::function<bool()>& fnEnough)
{
    CURLM* pMulti = m_pMulti.get();
    const auto receiveTimeout = std::chrono::milliseconds(m_options.dwReceiveTimeout);
    while (!m_bDone && !fnEnough())
    {
        if (m_pCancel->IsCancelled())
        {
            Finish(CURLE_ABORTED_BY_CALLBACK);
            break;
        }
        int nRunning = 0;
        if (curl_multi_perform(pMulti, &nRunning) != CURLM_OK)
        {
            Finish(CURLE_FAILED_INIT);
            break;
        }
        int nQueued = 0;
        while (CURLMsg* pMsg = curl_multi_info_read(pMulti, &nQueued))
        {
            if (pMsg->msg == CURLMSG_DONE && pMsg->easy_handle == m_pEasy.get())
                Finish(pMsg->data.result);
        }
        if (m_bDone || fnEnough())
            break;

        const auto now = Clock::now();
        if (!m_bConnected)
        {
            curl_off_t nPretransfer = 0;
            curl_easy_getinfo(m_pEasy.get(), CURLINFO_PRETRANSFER_TIME_T, &nPretransfer);
            if (nPretransfer > 0 || !m_strHeaders.empty())
            {
                m_bConnected = true;
                m_connectedAt = now;
            }
        }
        int nWait = MAX_POLL_MS;
        // Receive watchdog: from the moment the connection is made, no byte for that long
        // ends the transfer, and so does the end of its overall bound, however steadily bytes
        // trickle in. Before that the connect time-out rules.
        if (m_bConnected && m_options.dwReceiveTimeout > 0)
        {
            const auto deadline =
                std::min(std::max(m_connectedAt, m_lastReceived) + receiveTimeout,
                         m_connectedAt + receiveTimeout * INTERNET_OVERALL_RECEIVE_TIMEOUTS);
            if (now >= deadline)
            {
                m_bWatchdog = true;
                Finish(CURLE_OPERATION_TIMEDOUT);
                break;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            nWait = static_cast<int>(std::min<long long>(nWait, left));
        }
        curl_multi_poll(pMulti, nullptr, 0, nWait, nullptr);
    }
}

bool CInternetTransfer::RequestSent() const
{
    long nRequestSize = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_REQUEST_SIZE, &nRequestSize);
    return nRequestSize > 0;
}

bool CInternetTransfer::IsConnectFailure() const
{
    if (m_pCancel->IsCancelled())
        return false;
    return m_result == CURLE_COULDNT_CONNECT ||
           (m_result == CURLE_OPERATION_TIMEDOUT && !m_bConnected && !m_bWatchdog);
}

uint32_t CInternetTransfer::ErrorNumber() const
{
    if (m_pCancel->IsCancelled())
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (m_bWatchdog)
        return ERROR_INTERNET_TIMEOUT;
    if (m_result == CURLE_FAILED_INIT)
        return ERROR_INTERNET_INTERNAL_ERROR;
    long nOsErrno = 0;
    long nVerify = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_OS_ERRNO, &nOsErrno);
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_SSL_VERIFYRESULT, &nVerify);
    long nStatus = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_RESPONSE_CODE, &nStatus);
    // A redirect to a scheme that is not followed.
    if (m_result == CURLE_UNSUPPORTED_PROTOCOL && nStatus >= 300 && nStatus < 400)
        return ERROR_HTTP_REDIRECT_FAILED;
    return MapCurlError(m_result, nOsErrno, nVerify);
}

void CInternetTransfer::SendHttp(const CHttpRequest& request)
{
    const uint32_t nTries = std::max<uint32_t>(1, m_options.dwConnectRetries);
    for (uint32_t nTry = 1;; ++nTry)
    {
        if (m_pCancel->IsCancelled())
            throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED);
        BeginHttp(request);
        Drive([this] { return m_bBodyStarted; });
        if (m_bDone && IsConnectFailure() && nTry < nTries)
        {
            End();
            if (!m_pCancel->WaitFor(std::chrono::milliseconds(m_options.dwConnectBackoff)))
                throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED);
            continue;
        }
        break;
    }
    CheckResponse();
}

void CInternetTransfer::CheckResponse()
{
    long nCode = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_RESPONSE_CODE, &nCode);
    if (!m_bDone || m_result == CURLE_OK || m_bSkipBody || m_bCapped)
    {
        m_nStatus = nCode;
        return;
    }
    const uint32_t nError = ErrorNumber();
    if (nError == ERROR_INTERNET_OPERATION_CANCELLED)
        throw CInternetException(nError);
    long nConnectCode = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_HTTP_CONNECTCODE, &nConnectCode);
    if (nCode == 0 && nConnectCode >= 300)
    {
        // The proxy refused the tunnel (407 for wrong credentials): its answer is the status.
        m_nStatus = nConnectCode;
        m_strHeaders.clear();
        return;
    }
    const bool bRedirect = nCode >= 300 && nCode < 400;
    if (m_bHeadersComplete && nCode >= 200 && !bRedirect)
    {
        // The status came; the failure belongs to the body, which only a 200 reads.
        m_nStatus = nCode;
        m_nDeferredError = nError;
        return;
    }
    throw CInternetException(nError);
}

bool CInternetTransfer::IsSecure() const
{
    const char* pScheme = nullptr;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_SCHEME, &pScheme);
    return pScheme && strcasecmp(pScheme, "https") == 0;
}

int64_t CInternetTransfer::ReadCertExpiry() const
{
    curl_certinfo* pInfo = nullptr;
    if (curl_easy_getinfo(m_pEasy.get(), CURLINFO_CERTINFO, &pInfo) != CURLE_OK || !pInfo ||
        pInfo->num_of_certs < 1)
        return 0;
    // The first certificate of the chain is the server's own.
    static constexpr char EXPIRE[] = "Expire date:";
    for (const curl_slist* pLine = pInfo->certinfo[0]; pLine; pLine = pLine->next)
    {
        if (pLine->data && std::strncmp(pLine->data, EXPIRE, sizeof EXPIRE - 1) == 0)
            return ParseCertDate(pLine->data + sizeof EXPIRE - 1);
    }
    return 0;
}

std::string CInternetTransfer::ConnectionKey() const
{
    CURL* pEasy = m_pEasy.get();
    const char* pLocal = nullptr;
    const char* pRemote = nullptr;
    long nLocalPort = 0;
    long nRemotePort = 0;
    curl_easy_getinfo(pEasy, CURLINFO_LOCAL_IP, &pLocal);
    curl_easy_getinfo(pEasy, CURLINFO_LOCAL_PORT, &nLocalPort);
    curl_easy_getinfo(pEasy, CURLINFO_PRIMARY_IP, &pRemote);
    curl_easy_getinfo(pEasy, CURLINFO_PRIMARY_PORT, &nRemotePort);
    if (nLocalPort <= 0 || nRemotePort <= 0)
        return std::string();
    return std::string(pLocal ? pLocal : "") + " " + std::to_string(nLocalPort) + " " +
           (pRemote ? pRemote : "") + " " + std::to_string(nRemotePort);
}

void CInternetTransfer::NoteConnection()
{
    m_nCertExpiry = 0;
    long nConnects = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_NUM_CONNECTS, &nConnects);
    const bool bNew = nConnects > m_nConnectsSeen;
    m_nConnectsSeen = nConnects;
    const std::string strKey = ConnectionKey();
    if (strKey.empty())
        return;
    auto kept = std::find_if(m_arrKeptConnections.begin(), m_arrKeptConnections.end(),
                             [&strKey](const CKeptConnection& c) { return c.strKey == strKey; });
    if (bNew)
    {
        // Made for this response: the last handshake, if there was one, was its own. An entry
        // of the same addresses and ports is of a connection that has closed.
        if (kept != m_arrKeptConnections.end())
            m_arrKeptConnections.erase(kept);
        if (m_arrKeptConnections.size() >= MAX_KEPT_CONNECTIONS)
            m_arrKeptConnections.pop_back();
        m_arrKeptConnections.insert(m_arrKeptConnections.begin(),
                                    {strKey, IsSecure() ? ReadCertExpiry() : 0});
        kept = m_arrKeptConnections.begin();
    }
    if (kept != m_arrKeptConnections.end())
        m_nCertExpiry = kept->nCertExpiry;
}

std::string CInternetTransfer::GetConnectedAddress() const
{
    if (!m_bHttp || m_bViaProxy)
        return std::string();
    curl_off_t nPretransfer = 0;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_PRETRANSFER_TIME_T, &nPretransfer);
    if (!m_bConnected && nPretransfer <= 0 && m_strHeaders.empty())
        return std::string();
    const char* pRemote = nullptr;
    curl_easy_getinfo(m_pEasy.get(), CURLINFO_PRIMARY_IP, &pRemote);
    return pRemote ? pRemote : "";
}

CInternetPhases CInternetTransfer::GetPhases() const
{
    CURL* pEasy = m_pEasy.get();
    const auto mark = [pEasy](CURLINFO info)
    {
        curl_off_t n = 0;
        curl_easy_getinfo(pEasy, info, &n);
        return static_cast<int64_t>(n);
    };
    CInternetTimes times;
    times.nLookup = mark(CURLINFO_NAMELOOKUP_TIME_T);
    times.nConnect = mark(CURLINFO_CONNECT_TIME_T);
    times.nTls = mark(CURLINFO_APPCONNECT_TIME_T);
    times.nFirstByte = mark(CURLINFO_STARTTRANSFER_TIME_T);
    times.nTotal = mark(CURLINFO_TOTAL_TIME_T);
    times.bSecure = IsSecure();
    // libcurl marks a reused connection's lookup and leaves its connect and TLS at 0.
    long nConnects = 0;
    curl_easy_getinfo(pEasy, CURLINFO_NUM_CONNECTS, &nConnects);
    times.bReused = nConnects == 0 && mark(CURLINFO_PRETRANSFER_TIME_T) > 0;
    return SplitInternetTimes(times);
}

uint32_t CInternetTransfer::Read(void* pBuffer, uint32_t nCount)
{
    // Bytes that arrived before a failure are handed out first, however soon the failure
    // followed them; the failure comes once they are gone.
    if (m_nPendingPos >= m_strPending.size())
    {
        m_strPending.clear();
        m_nPendingPos = 0;
        if (m_nDeferredError)
            throw CInternetException(m_nDeferredError);
        Drive([this] { return !m_strPending.empty(); });
    }
    const size_t nAvailable = m_strPending.size() - m_nPendingPos;
    if (nAvailable > 0)
    {
        const size_t nTake = std::min<size_t>(nAvailable, nCount);
        std::memcpy(pBuffer, m_strPending.data() + m_nPendingPos, nTake);
        m_nPendingPos += nTake;
        return static_cast<uint32_t>(nTake);
    }
    if (m_result == CURLE_OK || m_bCapped)
        return 0;
    throw CInternetException(ErrorNumber());
}

void CInternetTransfer::LoginFtp(const std::string& strUrl, const std::string& strUserName,
                                 const std::string& strPassword)
{
    if (m_pCancel->IsCancelled())
        throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED);
    Begin();
    CURL* pEasy = m_pEasy.get();
    curl_easy_setopt(pEasy, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(pEasy, CURLOPT_PROXY, "");
    if (!strUserName.empty())
    {
        curl_easy_setopt(pEasy, CURLOPT_USERNAME, strUserName.c_str());
        curl_easy_setopt(pEasy, CURLOPT_PASSWORD, strPassword.c_str());
    }
    // Connect and log in, nothing more.
    curl_easy_setopt(pEasy, CURLOPT_CONNECT_ONLY, 1L);
    if (curl_multi_add_handle(m_pMulti.get(), pEasy) != CURLM_OK)
        throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR);
    m_bAdded = true;
    // The log-in is all connect phase: the connect time-out covers it.
    const uint32_t dwReceive = m_options.dwReceiveTimeout;
    m_options.dwReceiveTimeout = 0;
    Drive([] { return false; });
    m_options.dwReceiveTimeout = dwReceive;
    if (m_result != CURLE_OK)
    {
        const uint32_t nError = ErrorNumber();
        End();
        throw CInternetException(nError);
    }
}

// No exception may unwind through libcurl: running out of memory in a callback ends the
// transfer instead.
size_t CInternetTransfer::OnHeader(char* pData, size_t nSize, size_t nItems, void* pUser)
{
    try
    {
        return static_cast<CInternetTransfer*>(pUser)->TakeHeader(pData, nSize * nItems);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

size_t CInternetTransfer::OnBody(char* pData, size_t nSize, size_t nItems, void* pUser)
{
    auto* pThis = static_cast<CInternetTransfer*>(pUser);
    try
    {
        return pThis->TakeBody(pData, nSize * nItems);
    }
    catch (const std::bad_alloc&)
    {
        // Reading stops; what was read so far counts as the body.
        pThis->m_bCapped = true;
        return 0;
    }
}

size_t CInternetTransfer::TakeHeader(const char* pData, size_t nLength)
{
    m_lastReceived = Clock::now();
    std::string line(pData, nLength);
    if (line.rfind("HTTP/", 0) == 0)
    {
        // Each response (a redirect, a 100 Continue) starts a new block.
        m_strHeaders.clear();
        m_bHeadersComplete = false;
        NoteConnection();
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    m_strHeaders += line;
    m_strHeaders += "\r\n";
    if (line.empty())
        m_bHeadersComplete = true;
    return nLength;
}

size_t CInternetTransfer::TakeBody(const char* pData, size_t nLength)
{
    m_lastReceived = Clock::now();
    if (!m_bBodyStarted)
    {
        m_bBodyStarted = true;
        // libcurl skips the bodies of redirects it follows: this is the final response.
        long nCode = 0;
        curl_easy_getinfo(m_pEasy.get(), CURLINFO_RESPONSE_CODE, &nCode);
        if (nCode != 200)
        {
            m_bSkipBody = true;
            return 0; // ends the transfer; only its status is wanted
        }
    }
    const uint64_t nRoom = INTERNET_MAX_BODY - m_nBody;
    if (nLength > nRoom)
    {
        m_strPending.append(pData, static_cast<size_t>(nRoom));
        m_nBody += nRoom;
        m_bCapped = true;
        return 0;
    }
    m_strPending.append(pData, nLength);
    m_nBody += nLength;
    return nLength;
}

int CInternetTransfer::OnProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* pThis = static_cast<CInternetTransfer*>(pUser);
    return pThis->m_pCancel->IsCancelled() ? 1 : 0;
}

int CInternetTransfer::OnSocket(void* pUser, curl_socket_t fd, curlsocktype purpose)
{
    auto* pThis = static_cast<CInternetTransfer*>(pUser);
    if (purpose == CURLSOCKTYPE_IPCXN)
        pThis->m_bSocketOpened = true; // the name was resolved
    if (purpose == CURLSOCKTYPE_IPCXN && pThis->m_options.dwSendTimeout > 0)
    {
        // Send watchdog: data that stays unacknowledged this long drops the connection
        // (the send then fails with ETIMEDOUT, reported as 12002).
        unsigned int nMs = pThis->m_options.dwSendTimeout;
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &nMs, sizeof nMs);
    }
    return CURL_SOCKOPT_OK;
}
