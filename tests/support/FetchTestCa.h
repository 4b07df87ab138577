#pragma once

#include "tests/support/FetchTestDir.h"

#include <cstdint>
#include <string>

// A test certificate authority and server certificates, made with openssl at test time:
// valid for localhost and 127.0.0.1; expired; valid but for another name; one from a
// second CA that nothing trusts; and two valid ones whose end of validity is chosen, a year
// and 10 days from now.
class CFetchTestCa
{
public:
    enum Kind
    {
        VALID,
        EXPIRED,
        OTHER_NAME,
        UNTRUSTED,
        VALID_YEAR,
        VALID_10_DAYS,
        KIND_COUNT
    };

    // Check IsReady: false when openssl failed.
    CFetchTestCa();
    bool IsReady() const { return m_bReady; }

    std::string CaFile() const { return m_dir.File("ca.crt"); }
    std::string CertFile(Kind kind) const;
    std::string KeyFile() const { return m_dir.File("server.key"); }
    // The end of validity of EXPIRED, VALID_YEAR and VALID_10_DAYS, s since 1970 UTC; 0 for
    // the kinds whose end openssl sets from a day count.
    int64_t NotAfter(Kind kind) const { return m_arrNotAfter[kind]; }

private:
    bool Run(const std::string& strCommand) const;
    bool Sign(const std::string& strCa, const std::string& strCsr, const std::string& strOut,
              const std::string& strDates) const;

    CFetchTestDir m_dir;
    bool m_bReady = false;
    int64_t m_arrNotAfter[KIND_COUNT] = {};
};
