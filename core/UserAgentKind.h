#pragma once

#include <cstdint>

// Which User-Agent choice produced the document's User-Agent text. The numbers are stored in
// the settings ("UserAgentID") and never change.
enum UserAgentKind : int32_t
{
    UA_PRODUCT = 0,            // "Vantorel 1.0"
    UA_ANONYMOUS = 1,          // empty text
    UA_PRODUCT_COMPATIBLE = 2, // "Mozilla/3.0 (compatible; Vantorel 1.0; Windows 95/NT)"
    UA_NETSCAPE3 = 3,          // "Mozilla/3.0 (Windows 95/NT)"
    UA_IE3 = 4,                // "Mozilla/3.0 (compatible; MSIE 3.0)"
    UA_CUSTOM = 5,             // the user's own text
};
