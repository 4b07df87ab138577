#include "tests/support/FetchTestCa.h"

#include <cstdlib>
#include <filesystem>

namespace
{
const char* const s_certNames[] = {"valid.crt", "expired.crt", "othername.crt", "untrusted.crt"};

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
        Sign("other", "local.csr", s_certNames[UNTRUSTED], good);
}
