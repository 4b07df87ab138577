#include "tests/support/NetNamespace.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Runs a fixed command (no shell) in the calling thread's namespaces and waits for it.
std::string RunCommand(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& strArg : args)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int nSpawn = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (nSpawn != 0)
        return args[0] + ": " + std::strerror(nSpawn);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
    {
        std::string strLine;
        for (const std::string& strArg : args)
            strLine += strArg + " ";
        return "command failed: " + strLine;
    }
    return {};
}

std::string RunCommands(const std::vector<std::vector<std::string>>& commands)
{
    for (const auto& command : commands)
    {
        std::string strError = RunCommand(command);
        if (!strError.empty())
            return strError;
    }
    return {};
}

// The router: a thread in a namespace of its own that lives until Release.
class CRouter
{
public:
    std::string Start()
    {
        m_thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [this] { return m_nTid != 0 || !m_strError.empty(); });
        if (!m_strError.empty())
            return m_strError;
        // This side: one end of the pair here, the other straight into the router.
        std::string strError = RunCommands({
            {"ip", "link", "add", "vA", "type", "veth", "peer", "name", "vB", "netns",
             std::to_string(m_nTid)},
            {"ip", "addr", "add", "10.77.0.1/24", "dev", "vA"},
            {"ip", "link", "set", "vA", "up"},
            {"ip", "route", "add", "10.88.0.0/16", "via", "10.77.0.2"},
            {"ip", "-6", "addr", "add", "fd00:77::1/64", "dev", "vA", "nodad"},
            {"ip", "-6", "addr", "add", "fe80::1/64", "dev", "vA", "nodad"},
            {"ip", "-6", "route", "add", "fd00:88::/32", "via", "fd00:77::2"},
        });
        m_bLinked = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_bConfigured; });
        if (strError.empty())
            strError = m_strError;
        return strError;
    }

    ~CRouter()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bLinked = true;
            m_bRelease = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    void Run()
    {
        std::string strError;
        if (unshare(CLONE_NEWNET) != 0)
            strError = ErrnoText("unshare router");
        else
            strError = BringLoopbackUp();
        std::unique_lock<std::mutex> lock(m_lock);
        if (!strError.empty())
        {
            m_strError = strError;
            m_bConfigured = true;
            m_cond.notify_all();
            return;
        }
        m_nTid = static_cast<pid_t>(syscall(SYS_gettid));
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_bLinked; });
        if (!m_bRelease)
        {
            strError = RunCommands({
                {"ip", "addr", "add", "10.77.0.2/24", "dev", "vB"},
                {"ip", "link", "set", "vB", "up"},
                {"ip", "route", "add", "unreachable", "10.88.1.0/24"},
                {"ip", "route", "add", "prohibit", "10.88.2.0/24"},
                {"ip", "-6", "addr", "add", "fd00:77::2/64", "dev", "vB", "nodad"},
                {"ip", "-6", "addr", "add", "fe80::2/64", "dev", "vB", "nodad"},
                {"ip", "-6", "route", "add", "unreachable", "fd00:88:1::/48"},
                {"ip", "-6", "route", "add", "prohibit", "fd00:88:2::/48"},
            });
            if (strError.empty())
                strError = WriteFile("/proc/sys/net/ipv4/ip_forward", "1\n");
            // Every error is sent, however many the tests ask for.
            if (strError.empty())
                strError = WriteFile("/proc/sys/net/ipv4/icmp_ratelimit", "0\n");
            if (strError.empty())
                strError = WriteFile("/proc/sys/net/ipv6/conf/all/forwarding", "1\n");
            if (strError.empty())
                strError = WriteFile("/proc/sys/net/ipv6/icmp/ratelimit", "0\n");
            m_strError = strError;
        }
        m_bConfigured = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_bRelease; });
    }

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cond;
    pid_t m_nTid = 0;
    bool m_bLinked = false;
    bool m_bConfigured = false;
    bool m_bRelease = false;
    std::string m_strError;
};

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
    if (strError.empty() && options.bIgnoreEcho6)
        strError = WriteFile("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1\n");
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
            CRouter router;
            if (strError.empty() && options.bRouter)
                strError = router.Start();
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
