#pragma once

#include "probe/HttpResult.h"
#include "probe/UrlMonitor.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the URL monitor's handler received, collected for the tests of this folder.
struct CSeenOutcome
{
    bool bRecord = false;
    int32_t nStatus = 0;
    std::string strUrl;
    std::string strBody;
    // Where the record's text body lay: the bytes themselves, not a copy, are the outcome's.
    const char* pBodyBytes = nullptr;
    std::optional<std::string> errorText;
};

class COutcomeLog
{
public:
    static void Handler(CHttpResult* pResult, uint32_t nUserValue, std::string* pErrorText)
    {
        COutcomeLog* pLog = Instances()[nUserValue];
        CSeenOutcome seen;
        if (pResult)
        {
            seen.bRecord = true;
            seen.nStatus = pResult->m_nStatus;
            seen.strUrl = pResult->m_strUrl;
            seen.strBody = pResult->m_strBody;
            seen.pBodyBytes = pResult->m_strBody.Get().data();
        }
        if (pErrorText)
            seen.errorText = *pErrorText;
        delete pResult;
        delete pErrorText;
        if (pLog->m_pfnExtra)
            pLog->m_pfnExtra();
        std::lock_guard<std::mutex> lock(pLog->m_lock);
        pLog->m_arrSeen.push_back(seen);
        pLog->m_cond.notify_all();
    }

    COutcomeLog()
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        m_nIndex = static_cast<uint32_t>(Instances().size());
        Instances().push_back(this);
    }

    uint32_t Index() const { return m_nIndex; }

    // Waits (bounded) until at least n outcomes arrived; returns them.
    std::vector<CSeenOutcome> WaitFor(size_t n,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait_for(lock, timeout, [&] { return m_arrSeen.size() >= n; });
        return m_arrSeen;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_arrSeen.size();
    }

    // Runs on the worker inside the handler.
    void (*m_pfnExtra)() = nullptr;

private:
    static std::vector<COutcomeLog*>& Instances()
    {
        static std::vector<COutcomeLog*> s_instances;
        return s_instances;
    }
    static std::mutex& RegistryLock()
    {
        static std::mutex s_lock;
        return s_lock;
    }

    uint32_t m_nIndex;
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<CSeenOutcome> m_arrSeen;
};

// Bounded wait until the worker has parked.
inline bool WaitParked(CUrlMonitor& monitor)
{
    for (int i = 0; i < 500; ++i)
    {
        if (monitor.IsSuspended())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A kept-alive server that answers every request at once with a short page.
inline void KeepAliveScript(CFetchRawServer& server, int fd)
{
    while (!server.IsStopping())
    {
        if (server.ReadRequest(fd, 2000).empty())
            return;
        if (!CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                          "Content-Length: 2\r\n\r\nok"))
            return;
    }
}

// A kept-alive server that answers its first nAtOnce requests at once, each with a body of
// its own ("reply1", ...), and holds every later answer until the test calls Release.
// Thread contract: Release and Answered from the test's thread; the script on the server's.
class CHeldReplyServer
{
public:
    explicit CHeldReplyServer(int nAtOnce)
        : m_nAtOnce(nAtOnce),
          m_server([this](CFetchRawServer& server, int fd) { Serve(server, fd); })
    {
    }
    ~CHeldReplyServer() { Release(); }

    std::string Url(const std::string& strPath) const { return m_server.Url(strPath); }
    CFetchRawServer& Raw() { return m_server; }
    // True once the server holds a request it has not answered.
    bool Holding() { return static_cast<int>(m_server.Received().size()) > m_nAtOnce; }
    void Release() { m_bReleased = true; }
    // True once a held answer has gone out.
    bool Answered() const { return m_bAnswered.load(); }

private:
    void Serve(CFetchRawServer& server, int fd)
    {
        for (int n = 1; !server.IsStopping(); ++n)
        {
            if (server.ReadRequest(fd, 30000).empty())
                return;
            if (n > m_nAtOnce)
            {
                WaitUntil([&] { return m_bReleased.load() || server.IsStopping(); },
                          std::chrono::seconds(60));
                m_bAnswered = true;
            }
            const std::string strBody = "reply" + std::to_string(n);
            if (!CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                              "Content-Length: " +
                                                  std::to_string(strBody.size()) + "\r\n\r\n" +
                                                  strBody))
                return;
        }
    }

    const int m_nAtOnce;
    std::atomic<bool> m_bReleased{false};
    std::atomic<bool> m_bAnswered{false};
    CFetchRawServer m_server;
};
