#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP server on 127.0.0.1 and a port of its own that answers each connection with a script,
// for broken answers (resets, silence, garbage, endless bodies) and for looking at the exact
// bytes a client sends. Connections are served one after another on one thread.
// Thread contract: construct, Port and the destructor on the test's thread; the script runs
// on the server's thread; Received and ConnectionCount take an internal mutex.
class CFetchRawServer
{
public:
    // The script gets the connected socket; the server closes it afterwards.
    using Script = std::function<void(CFetchRawServer& server, int fd)>;

    // nPort 0 picks a free port; a fixed one (80 inside a private network namespace) is for
    // clients that go to a default port.
    explicit CFetchRawServer(Script script, uint16_t nPort = 0);
    ~CFetchRawServer();
    CFetchRawServer(const CFetchRawServer&) = delete;
    CFetchRawServer& operator=(const CFetchRawServer&) = delete;

    uint16_t Port() const { return m_nPort; }
    std::string Url(const std::string& strPath = "/") const;
    bool IsStopping() const { return m_bStop.load(); }

    // Helpers for scripts. ReadRequest reads up to the blank line ending the headers (or
    // nTimeoutMs) and records
    // what it read, unless the client sent nothing.
    std::string ReadRequest(int fd, int nTimeoutMs = 5000);
    static bool SendAll(int fd, const std::string& strData);
    // Closes with a TCP reset instead of an orderly close.
    static void Reset(int fd);
    // Holds the connection open and silent until the server stops or nMs pass.
    void Silence(int nMs);
    // A script: answers every request on the connection with a short 200 ("ok"), keeping the
    // connection, until the client is silent for 2 s or closes.
    static void KeepAliveScript(CFetchRawServer& server, int fd);

    std::vector<std::string> Received();
    int ConnectionCount();

private:
    void Run();

    Script m_script;
    int m_fdListen = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_arrReceived;
    int m_nConnections = 0;
};
