#pragma once

#include <cstdint>
#include <string>

// A private temporary folder, removed with everything in it at destruction.
class CFetchTestDir
{
public:
    CFetchTestDir();
    ~CFetchTestDir();
    CFetchTestDir(const CFetchTestDir&) = delete;
    CFetchTestDir& operator=(const CFetchTestDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }
    void Write(const std::string& strName, const std::string& strContent) const;

private:
    std::string m_strPath;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then released), for
// servers that cannot be handed a listening socket.
uint16_t FetchFreePort();

// A port on 127.0.0.1 where nothing listens: connections to it are refused.
uint16_t FetchClosedPort();

// True once a TCP connection to 127.0.0.1:nPort succeeds, within nTimeoutMs.
bool FetchWaitForPort(uint16_t nPort, int nTimeoutMs);
