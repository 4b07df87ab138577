#include "tests/support/FetchRawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

CFetchRawServer::CFetchRawServer(Script script, uint16_t nPort) : m_script(std::move(script))
{
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    socklen_t nLength = sizeof addr;
    if (m_fdListen < 0 || bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_fdListen, 16) != 0 ||
        getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
        throw std::runtime_error("cannot listen");
    m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

CFetchRawServer::~CFetchRawServer()
{
    m_bStop = true;
    m_thread.join();
    close(m_fdListen);
}

std::string CFetchRawServer::Url(const std::string& strPath) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

void CFetchRawServer::Run()
{
    while (!m_bStop)
    {
        pollfd pfd{m_fdListen, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_nConnections;
        }
        m_script(*this, fd);
        close(fd);
    }
}

std::string CFetchRawServer::ReadRequest(int fd, int nTimeoutMs)
{
    std::string strData;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_bStop && strData.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
    {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        strData.append(buffer, static_cast<size_t>(n));
    }
    if (!strData.empty())
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_arrReceived.push_back(strData);
    }
    return strData;
}

bool CFetchRawServer::SendAll(int fd, const std::string& strData)
{
    size_t nSent = 0;
    while (nSent < strData.size())
    {
        ssize_t n = send(fd, strData.data() + nSent, strData.size() - nSent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

void CFetchRawServer::Reset(int fd)
{
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void CFetchRawServer::Silence(int nMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!m_bStop && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CFetchRawServer::KeepAliveScript(CFetchRawServer& server, int fd)
{
    while (!server.IsStopping())
    {
        if (server.ReadRequest(fd, 2000).empty())
            return;
        if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))
            return;
    }
}

std::vector<std::string> CFetchRawServer::Received()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrReceived;
}

int CFetchRawServer::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nConnections;
}
