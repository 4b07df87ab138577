#include "platform/InternetStartup.h"

#include <curl/curl.h>

bool InternetStartup()
{
    // Counted by libcurl: the session's own lazy call later only adds to the count.
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}
