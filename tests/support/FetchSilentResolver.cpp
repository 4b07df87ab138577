#include "tests/support/FetchSilentResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string FetchFirstNameServer()
{
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string key, value;
        in_addr addr{};
        if (words >> key >> value && key == "nameserver" &&
            inet_pton(AF_INET, value.c_str(), &addr) == 1)
            return value;
    }
    return {};
}

CFetchSilentResolver::CFetchSilentResolver()
{
    const std::string strServer = FetchFirstNameServer();
    if (strServer.empty())
    {
        m_strError = "no IPv4 name server configured";
        return;
    }
    if (std::system(("ip addr add " + strServer + "/32 dev lo 2>/dev/null").c_str()) != 0)
    {
        m_strError = "cannot add the name server address";
        return;
    }
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    inet_pton(AF_INET, strServer.c_str(), &addr.sin_addr);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        m_strError = "cannot bind the silent name server";
}

CFetchSilentResolver::~CFetchSilentResolver()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CFetchSilentResolver::WaitForQuery(int nTimeoutMs)
{
    if (!m_strError.empty())
        return false;
    pollfd pfd{m_fd, POLLIN, 0};
    if (poll(&pfd, 1, nTimeoutMs) <= 0)
        return false;
    char buffer[512];
    return recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
}

CNetNamespace::COptions FetchSilentResolverOptions()
{
    CNetNamespace::COptions options;
    options.hostsFile = "127.0.0.1 localhost\n";
    return options;
}

CSilentResolverRun FetchRunWithSilentResolver(
    const std::function<void(CFetchSilentResolver& resolver)>& fnBody,
    CNetNamespace::COptions options)
{
    CSilentResolverRun run;
    if (FetchFirstNameServer().empty())
    {
        run.strSkip = "no IPv4 name server configured";
        return run;
    }
    run.strSkip = CNetNamespace::Run(options,
                                     [&]
                                     {
                                         CFetchSilentResolver resolver;
                                         run.strSetupError = resolver.Error();
                                         if (run.strSetupError.empty())
                                             fnBody(resolver);
                                     });
    return run;
}
