// Stored password values come from a file the user may edit: opening one must never crash, and
// whatever is protected must open back to itself.
#include "platform/Protection.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

char g_szFolder[] = "/tmp/vantorel-fuzz-XXXXXX";

void RemoveKeyFolder()
{
    (void)::unlink((std::string(g_szFolder) + "/Vantorel.key").c_str());
    (void)::rmdir(g_szFolder);
}

const CProtection& Protection()
{
    static const CProtection protection = []
    {
        if (!mkdtemp(g_szFolder))
            std::abort();
        std::atexit(RemoveKeyFolder);
        return CProtection(std::string(g_szFolder) + "/Vantorel.key");
    }();
    return protection;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);

    std::string strOpened;
    (void)Protection().Unprotect(strInput, strOpened);

    std::string strStored;
    if (!Protection().Protect(strInput, strStored))
        std::abort(); // the key was created on first use
    std::string strBack;
    if (!Protection().Unprotect(strStored, strBack) || strBack != strInput)
        std::abort();
    return 0;
}
