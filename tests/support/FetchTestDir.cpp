#include "tests/support/FetchTestDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

CFetchTestDir::CFetchTestDir()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "vantorel-fetch-XXXXXX");
    if (!mkdtemp(strTemplate.data()))
        throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
}

CFetchTestDir::~CFetchTestDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
}

void CFetchTestDir::Write(const std::string& strName, const std::string& strContent) const
{
    std::ofstream out(File(strName), std::ios::binary | std::ios::trunc);
    out << strContent;
    if (!out)
        throw std::runtime_error("cannot write " + File(strName));
}

namespace
{
sockaddr_in Loopback(uint16_t nPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}
} // namespace

uint16_t FetchFreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t nLength = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
    {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

uint16_t FetchClosedPort()
{
    // Bound for the life of the process and never listening: connections are refused, and no
    // server of a test running beside this one can be given the port in the meantime.
    static const uint16_t s_nPort = []
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(0);
        socklen_t nLength = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
            throw std::runtime_error("no closed port");
        return ntohs(addr.sin_port);
    }();
    return s_nPort;
}

bool FetchWaitForPort(uint16_t nPort, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Loopback(nPort);
        bool bOk = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            close(fd);
        if (bOk)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
