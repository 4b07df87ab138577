// The floor of the program's stack: a Qt 6 Widgets window that, once shown, does one libcurl GET
// on a worker thread and opens an SQLite file through Qt SQL, with the program's two start-up
// trims (OpenSSL without its error text, GnuTLS's load-time set-up skipped). It reads the
// address from the URL line of the program's settings file and writes vantorel.log in its
// working directory once the fetch has ended, so that the start-up benchmark starts and
// measures it exactly as it does the program.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/XdgFolders.h"

namespace
{
// The URL= line of the settings file; empty without one.
std::string SettingsUrl()
{
    std::ifstream file(XdgConfigHome() + "/Quorvex/Vantorel.conf");
    std::string strLine;
    while (std::getline(file, strLine))
        if (strLine.rfind("URL=", 0) == 0)
            return strLine.substr(4);
    return std::string();
}

size_t KeepBody(char* pData, size_t nSize, size_t nCount, void* pBody)
{
    static_cast<std::string*>(pBody)->append(pData, nSize * nCount);
    return nSize * nCount;
}

void Fetch(const std::string& strUrl)
{
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                     nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* pCurl = curl_easy_init();
    std::string strBody;
    long nStatus = 0;
    if (pCurl)
    {
        curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &KeepBody);
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &strBody);
        curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_perform(pCurl);
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
        curl_easy_cleanup(pCurl);
    }
    std::ofstream("vantorel.log", std::ios::app)
        << strUrl << ", " << nStatus << ", " << strBody.size() << "\r\n";
}
} // namespace

// GnuTLS looks this up in the program (its link exports it), as it does in the program's.
extern "C" int _gnutls_global_init_skip(void)
{
    return 1;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setCentralWidget(new QLabel(QStringLiteral("Floor window")));
    window.show();
    const std::string strUrl = SettingsUrl();
    std::thread worker;
    if (!strUrl.empty())
        worker = std::thread(&Fetch, strUrl);
    QTimer::singleShot(
        0, &window,
        []
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
            db.setDatabaseName(QString::fromStdString(XdgStateHome() + "/floor.sqlite"));
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (x INTEGER)"));
        });
    const int nStatus = app.exec();
    if (worker.joinable())
        worker.join();
    return nStatus;
}
