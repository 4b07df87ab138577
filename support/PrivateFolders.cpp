#include "support/PrivateFolders.h"

#include <cerrno>
#include <sys/stat.h>

std::string FolderOf(const std::string& strFile)
{
    const size_t nSlash = strFile.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? std::string("/") : strFile.substr(0, nSlash);
}

void MakePrivateFolders(const std::string& strPath)
{
    for (size_t nSlash = strPath.find('/', 1);; nSlash = strPath.find('/', nSlash + 1))
    {
        const std::string strPart = strPath.substr(0, nSlash);
        if (!strPart.empty() && ::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (nSlash == std::string::npos)
            return;
    }
}
