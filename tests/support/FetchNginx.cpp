#include "tests/support/FetchNginx.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{
// A free port that none of the listeners chosen so far has: the kernel may hand out a port it
// has just taken back, and two server blocks on one port would both answer on it with the
// first one's certificate.
uint16_t DistinctFreePort(std::vector<uint16_t>& arrTaken)
{
    uint16_t nPort = FetchFreePort();
    for (int nTry = 0; nTry < 100 && std::count(arrTaken.begin(), arrTaken.end(), nPort); ++nTry)
        nPort = FetchFreePort();
    arrTaken.push_back(nPort);
    return nPort;
}
} // namespace

CFetchNginx::CFetchNginx(const CFetchTestCa* pCa) : m_pCa(pCa)
{
    std::filesystem::create_directory(m_dir.File("www"));
}

CFetchNginx::~CFetchNginx()
{
    m_process.Stop();
}

void CFetchNginx::AddFile(const std::string& strName, const std::string& strContent)
{
    m_dir.Write("www/" + strName, strContent);
}

bool CFetchNginx::Start()
{
    const std::string d = m_dir.Path();
    std::vector<uint16_t> arrTaken;
    m_nHttpPort = DistinctFreePort(arrTaken);
    std::string strServerBody = "    root " + d + "/www;\n";
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format hdrs '$request|auth=$http_authorization|pauth="
            "$http_proxy_authorization|pconn=$http_proxy_connection|ua=$http_user_agent';\n"
         << "  access_log " << d << "/access.log hdrs;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  types { text/html html; text/plain txt; }\n"
         << "  default_type application/octet-stream;\n"
         << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
         << "  server {\n    listen 127.0.0.1:" << m_nHttpPort << ";\n"
         << strServerBody << "  }\n";
    if (m_pCa)
    {
        for (int kind = 0; kind < CFetchTestCa::KIND_COUNT; ++kind)
        {
            m_arrTlsPorts[kind] = DistinctFreePort(arrTaken);
            conf << "  server {\n    listen 127.0.0.1:" << m_arrTlsPorts[kind] << " ssl;\n"
                 << "    ssl_certificate " << m_pCa->CertFile(static_cast<CFetchTestCa::Kind>(kind))
                 << ";\n"
                 << "    ssl_certificate_key " << m_pCa->KeyFile() << ";\n"
                 << strServerBody << "  }\n";
        }
    }
    conf << "}\n";
    m_dir.Write("nginx.conf", conf.str());
    if (!m_process.Start(
            {"/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
            m_dir.File("stdout.log")))
        return false;
    if (!FetchWaitForPort(m_nHttpPort, 5000))
        return false;
    for (int kind = 0; m_pCa && kind < CFetchTestCa::KIND_COUNT; ++kind)
    {
        if (!FetchWaitForPort(m_arrTlsPorts[kind], 5000))
            return false;
    }
    return m_process.IsRunning();
}

std::string CFetchNginx::AccessLog() const
{
    std::ifstream in(m_dir.File("access.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
