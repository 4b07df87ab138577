#include "tests/support/FetchHttpServer.h"

#include <chrono>
#include <stdexcept>

std::string CFetchHttpServer::CRequest::Header(const std::string& strName) const
{
    auto it = headers.find(strName);
    return it == headers.end() ? std::string() : it->second;
}

CFetchHttpServer::CFetchHttpServer()
{
    m_server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response&)
        {
            CRequest record;
            record.strPath = req.target;
            for (const auto& [name, value] : req.headers)
                record.headers.emplace(name, value);
            std::lock_guard<std::mutex> lock(m_lock);
            m_arrRequests.push_back(std::move(record));
            return httplib::Server::HandlerResponse::Unhandled;
        });
    m_server.set_keep_alive_max_count(1000);
    // A client that keeps its connection must not hold up Stop for long.
    m_server.set_keep_alive_timeout(1);
}

CFetchHttpServer::~CFetchHttpServer()
{
    Stop();
}

void CFetchHttpServer::Start()
{
    int nPort = m_server.bind_to_any_port("127.0.0.1");
    if (nPort <= 0)
        throw std::runtime_error("cannot bind the test server");
    m_nPort = static_cast<uint16_t>(nPort);
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server.is_running(); ++i) // up to 5 s
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CFetchHttpServer::Stop()
{
    if (m_thread.joinable())
    {
        m_server.stop();
        m_thread.join();
    }
}

std::string CFetchHttpServer::Url(const std::string& strPath) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

std::vector<CFetchHttpServer::CRequest> CFetchHttpServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrRequests;
}

size_t CFetchHttpServer::RequestCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrRequests.size();
}
