#pragma once

#include "tests/support/FetchTestDir.h"

#include <string>

// A test certificate authority and server certificates, made with openssl at test time:
// valid for localhost and 127.0.0.1; expired; valid but for another name; and one from a
// second CA that nothing trusts.
class CFetchTestCa
{
public:
    enum Kind
    {
        VALID,
        EXPIRED,
        OTHER_NAME,
        UNTRUSTED,
        KIND_COUNT
    };

    // Check IsReady: false when openssl failed.
    CFetchTestCa();
    bool IsReady() const { return m_bReady; }

    std::string CaFile() const { return m_dir.File("ca.crt"); }
    std::string CertFile(Kind kind) const;
    std::string KeyFile() const { return m_dir.File("server.key"); }

private:
    bool Run(const std::string& strCommand) const;
    bool Sign(const std::string& strCa, const std::string& strCsr, const std::string& strOut,
              const std::string& strDates) const;

    CFetchTestDir m_dir;
    bool m_bReady = false;
};
