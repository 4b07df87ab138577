#include "tests/support/NetNamespace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::string ErrnoText(const char* pszWhat)
{
    return std::string(pszWhat) + ": " + std::strerror(errno);
}

std::string WriteFile(const std::string& strPath, const std::string& strText)
{
    const int fd = open(strPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return ErrnoText(strPath.c_str());
    const ssize_t n = write(fd, strText.data(), strText.size());
    close(fd);
    if (n != static_cast<ssize_t>(strText.size()))
        return ErrnoText(strPath.c_str());
    return {};
}

std::string BringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ErrnoText("socket for lo");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string strError;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        strError = ErrnoText("SIOCGIFFLAGS lo");
    else
    {
        request.ifr_flags |= IFF_UP;
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            strError = ErrnoText("SIOCSIFFLAGS lo");
    }
    close(fd);
    return strError;
}

// Capabilities are per thread: dropping one here leaves the rest of the test process alone.
std::string DropRawCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return ErrnoText("capget");
    data[CAP_NET_RAW / 32].effective &= ~(1U << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].permitted &= ~(1U << (CAP_NET_RAW % 32));
    if (syscall(SYS_capset, &header, data) != 0)
        return ErrnoText("capset");
    return {};
}

std::string PrivateHosts(const std::string& strContents, std::string& strTempPath)
{
    char szPath[] = "/tmp/vantorel-hosts-XXXXXX";
    const int fd = mkstemp(szPath);
    if (fd < 0)
        return ErrnoText("mkstemp");
    strTempPath = szPath;
    const ssize_t n = write(fd, strContents.data(), strContents.size());
    fchmod(fd, 0644);
    close(fd);
    if (n != static_cast<ssize_t>(strContents.size()))
        return ErrnoText("write hosts");
    // Private propagation first, so that the bind mount never leaks to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return ErrnoText("mount --make-rprivate /");
    if (mount(szPath, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return ErrnoText("bind mount /etc/hosts");
    return {};
}

std::string SetUp(const CNetNamespace::COptions& options, std::string& strTempPath)
{
    int nFlags = CLONE_NEWNET;
    if (options.hostsFile)
        nFlags |= CLONE_NEWNS;
    if (unshare(nFlags) != 0)
        return ErrnoText("unshare (needs CAP_SYS_ADMIN)");
    std::string strError;
    if (options.hostsFile)
        strError = PrivateHosts(*options.hostsFile, strTempPath);
    if (strError.empty() && options.bLoopbackUp)
        strError = BringLoopbackUp();
    if (strError.empty() && options.bOpenPingGroup)
        strError = WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647\n");
    if (strError.empty() && options.bIgnoreEcho)
        strError = WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1\n");
    if (strError.empty() && options.bDropRawCapability)
        strError = DropRawCapability();
    return strError;
}
} // namespace

std::string CNetNamespace::Run(const COptions& options, const std::function<void()>& body)
{
    std::string strError;
    std::string strTempPath;
    // The namespaces die with this thread (and the threads the body started and joined).
    std::thread thread(
        [&]
        {
            strError = SetUp(options, strTempPath);
            if (strError.empty())
                body();
        });
    thread.join();
    if (!strTempPath.empty())
        unlink(strTempPath.c_str());
    if (!strError.empty())
        return "private namespace not available: " + strError;
    return {};
}
