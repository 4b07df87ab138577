#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An in-process HTTP server on 127.0.0.1 and a port of its own, for scripted answers.
// Register handlers on Server() before Start. Every request's path and headers are recorded.
// Thread contract: Start, Stop and the handlers' registration on the test's thread; the
// record is guarded by its own mutex (handlers run on the server's threads).
class CFetchHttpServer
{
public:
    struct CRequest
    {
        std::string strPath;
        std::multimap<std::string, std::string, httplib::detail::ci> headers;
        std::string Header(const std::string& strName) const;
        bool Has(const std::string& strName) const { return headers.count(strName) > 0; }
    };

    CFetchHttpServer();
    ~CFetchHttpServer();

    httplib::Server& Server() { return m_server; }
    void Start();
    void Stop();
    uint16_t Port() const { return m_nPort; }
    std::string Url(const std::string& strPath = "/") const;

    std::vector<CRequest> Requests();
    size_t RequestCount();

private:
    httplib::Server m_server;
    std::thread m_thread;
    uint16_t m_nPort = 0;
    std::mutex m_lock;
    std::vector<CRequest> m_arrRequests;
};
