#include "support/XdgFolders.h"

#include <cstdlib>

std::string XdgBaseFolder(const char* pszVariable, const char* pszBelowHome)
{
    const char* pszFolder = std::getenv(pszVariable);
    std::string strBase;
    // A relative path is not valid by the rule and is ignored.
    if (pszFolder && pszFolder[0] == '/')
        strBase = pszFolder;
    else
    {
        const char* pszHome = std::getenv("HOME");
        strBase = std::string(pszHome ? pszHome : "") + pszBelowHome;
    }
    while (strBase.size() > 1 && strBase.back() == '/')
        strBase.pop_back();
    return strBase;
}
