#include "tests/support/FetchTestCa.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>

namespace
{
const char* const s_certNames[] = {"valid.crt",     "expired.crt",   "othername.crt",
                                   "untrusted.crt", "validyear.crt", "valid10days.crt"};
static_assert(std::size(s_certNames) == CFetchTestCa::KIND_COUNT);

// openssl's -enddate for a moment given in s since 1970 UTC.
std::string EndDate(int64_t nTime)
{
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return std::string("-enddate ") + text;
}

std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}
} // namespace

std::string CFetchTestCa::CertFile(Kind kind) const
{
    return m_dir.File(s_certNames[kind]);
}

bool CFetchTestCa::Run(const std::string& strCommand) const
{
    return std::system((strCommand + " >>" + Quote(m_dir.File("openssl.log")) + " 2>&1").c_str()) ==
           0;
}

bool CFetchTestCa::Sign(const std::string& strCa, const std::string& strCsr,
                        const std::string& strOut, const std::string& strDates) const
{
    return Run("openssl ca -batch -notext -config " + Quote(m_dir.File("ca.cnf")) + " -cert " +
               Quote(m_dir.File(strCa + ".crt")) + " -keyfile " +
               Quote(m_dir.File(strCa + ".key")) + " -in " + Quote(m_dir.File(strCsr)) + " -out " +
               Quote(m_dir.File(strOut)) + " " + strDates);
}

CFetchTestCa::CFetchTestCa()
{
    const std::string d = m_dir.Path();
    std::filesystem::create_directory(d + "/newcerts");
    m_dir.Write("index.txt", "");
    m_dir.Write("serial", "1000\n");
    m_dir.Write("ca.cnf", "[ ca ]\ndefault_ca = testca\n[ testca ]\ndatabase = " + d +
                              "/index.txt\nnew_certs_dir = " + d + "/newcerts\nserial = " + d +
                              "/serial\ndefault_md = sha256\npolicy = policy_any\n"
                              "copy_extensions = copy\nunique_subject = no\n"
                              "[ policy_any ]\ncommonName = supplied\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string caExt =
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign";
    const std::string good = "-days 30";
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    constexpr int64_t DAY = 24 * 60 * 60;
    m_arrNotAfter[EXPIRED] = 1577923200; // 2020-01-02 00:00:00 UTC
    m_arrNotAfter[VALID_YEAR] = nNow + 365 * DAY;
    m_arrNotAfter[VALID_10_DAYS] = nNow + 10 * DAY;
    m_bReady =
        Run("openssl req -x509" + ec + "-keyout " + Quote(m_dir.File("ca.key")) + " -out " +
            Quote(m_dir.File("ca.crt")) + " -days 30 -subj /CN=Vantorel-Test-CA" + caExt) &&
        Run("openssl req -x509" + ec + "-keyout " + Quote(m_dir.File("other.key")) + " -out " +
            Quote(m_dir.File("other.crt")) + " -days 30 -subj /CN=Untrusted-CA" + caExt) &&
        Run("openssl req -new" + ec + "-keyout " + Quote(KeyFile()) + " -out " +
            Quote(m_dir.File("local.csr")) +
            " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1") &&
        Run("openssl req -new -key " + Quote(KeyFile()) + " -out " +
            Quote(m_dir.File("other.csr")) +
            " -subj /CN=other.invalid -addext subjectAltName=DNS:other.invalid") &&
        Sign("ca", "local.csr", s_certNames[VALID], good) &&
        Sign("ca", "local.csr", s_certNames[EXPIRED],
             "-startdate 20200101000000Z -enddate 20200102000000Z") &&
        Sign("ca", "other.csr", s_certNames[OTHER_NAME], good) &&
        Sign("other", "local.csr", s_certNames[UNTRUSTED], good) &&
        Sign("ca", "local.csr", s_certNames[VALID_YEAR], EndDate(m_arrNotAfter[VALID_YEAR])) &&
        Sign("ca", "local.csr", s_certNames[VALID_10_DAYS], EndDate(m_arrNotAfter[VALID_10_DAYS]));
}
