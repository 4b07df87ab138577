#include "platform/InternetStartup.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

bool InternetStartup()
{
    // libcurl sets up OpenSSL in its global init whatever the flags, before any https address
    // is known. Starting OpenSSL first without its error text saves about 600 KiB of resident
    // memory; libcurl's own call then finds the strings settled. The program maps failures by
    // number (result code, certificate verify result) and never shows OpenSSL's text. The
    // system configuration is still loaded.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                     nullptr);
    // Counted by libcurl: the session's own lazy call later only adds to the count.
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// libcurl's dependencies (rtmp, ldap) bring in GnuTLS, whose load-time constructor sets the
// whole library up (about 1 MiB resident) although this program never uses it. GnuTLS skips
// that set-up when the program defines this function; the libraries that use GnuTLS call
// gnutls_global_init themselves before they do. The program's link exports it.
extern "C" int _gnutls_global_init_skip(void)
{
    return 1;
}
