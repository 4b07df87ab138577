#pragma once

#include "tests/support/WaitUntil.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// An HTTP server on 127.0.0.1 (or the address given) and a free port that answers every GET
// with the status the test sets; it counts the requests and remembers their paths.
class CScriptedHttpServer
{
public:
    explicit CScriptedHttpServer(const std::string& strAddress = "127.0.0.1")
        : m_strAddress(strAddress)
    {
        m_server.Get(".*",
                     [this](const httplib::Request& request, httplib::Response& response)
                     {
                         {
                             std::lock_guard<std::mutex> guard(m_lock);
                             m_paths.push_back(request.path);
                             m_authorizations.push_back(request.get_header_value("Authorization"));
                         }
                         response.status = m_nStatus.load();
                         response.set_content("<html>ok<br>\n</html>", "text/html");
                         ++m_nRequests;
                     });
        // Stop waits for open keep-alive connections; keep that wait short.
        m_server.set_keep_alive_timeout(1);
        // Headers and body go out in separate writes; without this, Nagle's rule and delayed
        // acknowledgements hold every answer back by tens of milliseconds.
        m_server.set_tcp_nodelay(true);
        m_nPort = m_server.bind_to_any_port(strAddress);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 2000 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CScriptedHttpServer()
    {
        m_server.stop();
        m_thread.join();
    }
    CScriptedHttpServer(const CScriptedHttpServer&) = delete;
    CScriptedHttpServer& operator=(const CScriptedHttpServer&) = delete;

    int Port() const { return m_nPort; }
    std::string Url(const std::string& strPath = "/") const
    {
        const std::string strHost =
            m_strAddress.find(':') != std::string::npos ? "[" + m_strAddress + "]" : m_strAddress;
        return "http://" + strHost + ":" + std::to_string(m_nPort) + strPath;
    }
    void SetStatus(int nStatus) { m_nStatus = nStatus; }
    int Requests() const { return m_nRequests.load(); }
    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_paths;
    }
    // The Authorization header of each request, empty where there was none.
    std::vector<std::string> Authorizations()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_authorizations;
    }

private:
    std::string m_strAddress;
    httplib::Server m_server;
    std::thread m_thread;
    int m_nPort = 0;
    std::atomic<int> m_nStatus{200};
    std::atomic<int> m_nRequests{0};
    std::mutex m_lock;
    std::vector<std::string> m_paths;
    std::vector<std::string> m_authorizations;
};

// A server that accepts connections (the kernel completes them) and never answers.
class CSilentServer
{
public:
    CSilentServer()
    {
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        if (m_nFd >= 0 && ::bind(m_nFd, reinterpret_cast<sockaddr*>(&address), nLength) == 0 &&
            ::listen(m_nFd, 16) == 0 &&
            ::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
            m_nPort = ntohs(address.sin_port);
    }
    ~CSilentServer()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CSilentServer(const CSilentServer&) = delete;
    CSilentServer& operator=(const CSilentServer&) = delete;
    int Port() const { return m_nPort; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/"; }

private:
    int m_nFd = -1;
    int m_nPort = 0;
};
