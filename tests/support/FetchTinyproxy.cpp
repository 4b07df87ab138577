#include "tests/support/FetchTinyproxy.h"

CFetchTinyproxy::CFetchTinyproxy(const std::string& strUser, const std::string& strPassword)
    : m_strUser(strUser), m_strPassword(strPassword)
{
}

CFetchTinyproxy::~CFetchTinyproxy()
{
    m_process.Stop();
}

bool CFetchTinyproxy::Start()
{
    m_nPort = FetchFreePort();
    m_dir.Write("tinyproxy.conf", "Port " + std::to_string(m_nPort) +
                                      "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
                                      "Allow 127.0.0.1\nLogLevel Info\nDisableViaHeader Yes\n"
                                      "BasicAuth " +
                                      m_strUser + " " + m_strPassword + "\n");
    if (!m_process.Start({"/usr/bin/tinyproxy", "-d", "-c", m_dir.File("tinyproxy.conf")},
                         m_dir.File("tinyproxy.log")))
        return false;
    return FetchWaitForPort(m_nPort, 5000) && m_process.IsRunning();
}
