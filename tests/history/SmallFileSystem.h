#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a child process that sees a tmpfs of nBytes on strFolder, so that its writes
// meet a real full file system (ENOSPC). The child makes a mount namespace of its own, inside a
// user namespace of its own when it may not mount otherwise, so this works for root and for an
// ordinary user alike; the mount goes with the child. A fork has one thread, as a new user
// namespace needs. body runs in the child only (no test assertions there) and returns what the
// parent is to check, in strResult. Otherwise strResult says why: the file system could not be
// made (for a skip), or the child did not end within the bound (it is killed then) or ended
// without a word.
enum class ESmallRun
{
    DONE,
    UNAVAILABLE,
    FAILED
};

inline ESmallRun RunOnSmallFileSystem(const std::string& strFolder, size_t nBytes,
                                      const std::function<std::string()>& body,
                                      std::string& strResult,
                                      std::chrono::seconds bound = std::chrono::seconds(60))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        strResult = std::string("pipe: ") + std::strerror(errno);
        return ESmallRun::FAILED;
    }
    const uid_t nUid = ::geteuid();
    const gid_t nGid = ::getegid();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        strResult = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return ESmallRun::FAILED;
    }
    if (pid == 0)
    {
        ::close(fds[0]);
        // The first byte says whether body ran ('R') or why not ('S').
        const auto fnReply = [&](char cKind, const std::string& strText)
        {
            const std::string strAll = cKind + strText;
            for (size_t nDone = 0; nDone < strAll.size();)
            {
                const ssize_t n = ::write(fds[1], strAll.data() + nDone, strAll.size() - nDone);
                if (n <= 0)
                    break;
                nDone += size_t(n);
            }
            ::_exit(0);
        };
        const auto fnWrite = [](const char* pszFile, const std::string& strText)
        {
            const int fd = ::open(pszFile, O_WRONLY | O_CLOEXEC);
            const bool bDone =
                fd >= 0 && ::write(fd, strText.data(), strText.size()) == ssize_t(strText.size());
            if (fd >= 0)
                ::close(fd);
            return bDone;
        };
        if (::unshare(CLONE_NEWNS) != 0)
        {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                fnReply('S', std::string("unshare: ") + std::strerror(errno));
            if (!fnWrite("/proc/self/setgroups", "deny") ||
                !fnWrite("/proc/self/uid_map",
                         std::to_string(nUid) + " " + std::to_string(nUid) + " 1") ||
                !fnWrite("/proc/self/gid_map",
                         std::to_string(nGid) + " " + std::to_string(nGid) + " 1"))
                fnReply('S', std::string("user namespace maps: ") + std::strerror(errno));
        }
        // Private propagation first, so that the tmpfs never shows outside the child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fnReply('S', std::string("private mounts: ") + std::strerror(errno));
        if (::mount("tmpfs", strFolder.c_str(), "tmpfs", 0,
                    ("size=" + std::to_string(nBytes) + ",mode=0700").c_str()) != 0)
            fnReply('S', std::string("mount tmpfs: ") + std::strerror(errno));
        std::string strBody;
        try
        {
            strBody = body();
        }
        catch (const std::exception& e)
        {
            strBody = std::string("body threw: ") + e.what();
        }
        fnReply('R', strBody);
    }
    ::close(fds[1]);
    std::string strReply;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool bEnded = false;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{fds[0], POLLIN, 0};
        const int nReady = ::poll(&readable, 1, int(left.count()));
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            bEnded = true; // the child has gone: every end of the pipe is closed
            break;
        }
        strReply.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    if (!bEnded)
        ::kill(pid, SIGKILL);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    if (!bEnded)
    {
        strResult = "the child did not end within the bound; it said: " + strReply;
        return ESmallRun::FAILED;
    }
    if (strReply.empty())
    {
        strResult = "the child ended without a word, status " + std::to_string(nStatus);
        return ESmallRun::FAILED;
    }
    strResult = strReply.substr(1);
    return strReply[0] == 'R' ? ESmallRun::DONE : ESmallRun::UNAVAILABLE;
}
