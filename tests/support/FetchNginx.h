#pragma once

#include "tests/support/FetchChildProcess.h"
#include "tests/support/FetchTestCa.h"
#include "tests/support/FetchTestDir.h"

#include <cstdint>
#include <string>

// nginx run by the test with its own configuration, pid, temp and log paths in a private
// folder: one plain http listener and, given a test CA, one TLS listener per certificate
// kind, all on 127.0.0.1. The access log records the headers that reached it.
class CFetchNginx
{
public:
    explicit CFetchNginx(const CFetchTestCa* pCa = nullptr);
    ~CFetchNginx();

    // Files to serve go in before Start; false when nginx did not come up.
    void AddFile(const std::string& strName, const std::string& strContent);
    bool Start();

    uint16_t HttpPort() const { return m_nHttpPort; }
    uint16_t TlsPort(CFetchTestCa::Kind kind) const { return m_arrTlsPorts[kind]; }
    std::string AccessLog() const;

private:
    const CFetchTestCa* m_pCa;
    CFetchTestDir m_dir;
    CFetchChildProcess m_process;
    uint16_t m_nHttpPort = 0;
    uint16_t m_arrTlsPorts[CFetchTestCa::KIND_COUNT] = {};
};
