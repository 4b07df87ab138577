#pragma once

#include "tests/support/FetchChildProcess.h"
#include "tests/support/FetchTestDir.h"

#include <cstdint>
#include <string>

// tinyproxy run by the test on 127.0.0.1 with Basic auth, its own configuration and log in a
// private folder.
class CFetchTinyproxy
{
public:
    CFetchTinyproxy(const std::string& strUser, const std::string& strPassword);
    ~CFetchTinyproxy();

    // False when tinyproxy did not come up.
    bool Start();
    uint16_t Port() const { return m_nPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

private:
    std::string m_strUser;
    std::string m_strPassword;
    CFetchTestDir m_dir;
    CFetchChildProcess m_process;
    uint16_t m_nPort = 0;
};
