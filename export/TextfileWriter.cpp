#include "export/TextfileWriter.h"

#include "support/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string FolderOf(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string NameOf(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

std::string Reason(const char* pszWhat, int nError)
{
    return std::string(pszWhat) + ": " + std::strerror(nError);
}

bool WriteAll(int nFd, const std::string& strText)
{
    const char* p = strText.data();
    size_t nLeft = strText.size();
    while (nLeft > 0)
    {
        const ssize_t nWritten = ::write(nFd, p, nLeft);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten == 0)
            errno = EIO;
        if (nWritten <= 0)
            return false;
        p += nWritten;
        nLeft -= static_cast<size_t>(nWritten);
    }
    return true;
}

} // namespace

std::string CTextfileWriter::Check(const std::string& strPath)
{
    if (strPath.empty() || strPath.back() == '/')
        return "the path names no file";
    const std::string strFolder = FolderOf(strPath);
    struct stat info;
    if (::stat(strFolder.c_str(), &info) != 0)
        return errno == ENOENT ? "the folder " + strFolder + " does not exist"
                               : Reason(("the folder " + strFolder).c_str(), errno);
    if (!S_ISDIR(info.st_mode))
        return strFolder + " is not a folder";
    if (::access(strFolder.c_str(), W_OK | X_OK) != 0)
        return "no right to write in the folder " + strFolder;
    if (::stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "the path is a folder";
    return {};
}

bool CTextfileWriter::Write(const std::string& strPath, const std::string& strText,
                            std::string& strError)
{
    struct stat info;
    if (::stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
        strError = "the path is a folder";
        return false;
    }
    const std::string strFolder = FolderOf(strPath);
    std::string strTemplate = strFolder + "/." + NameOf(strPath) + ".XXXXXX";
    std::vector<char> name(strTemplate.begin(), strTemplate.end());
    name.push_back('\0');
    CFileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.Get() < 0)
    {
        strError = Reason("cannot create a file in the folder", errno);
        return false;
    }
    const std::string strTemporary(name.data());
    // Says why, and takes the temporary away (the descriptor closes on return).
    const auto fnFail = [&](const char* pszWhat, int nError)
    {
        strError = Reason(pszWhat, nError);
        ::unlink(strTemporary.c_str());
        return false;
    };
    // Readable by the collector, which runs as a user of its own.
    if (::fchmod(file.Get(), 0644) != 0)
        return fnFail("chmod", errno);
    if (!WriteAll(file.Get(), strText))
        return fnFail("write", errno);
    if (::fsync(file.Get()) != 0)
        return fnFail("fsync", errno);
    if (!file.Close())
        return fnFail("close", errno);
    if (::rename(strTemporary.c_str(), strPath.c_str()) != 0)
        return fnFail("rename", errno);
    // The rename itself reaches the disk with the folder.
    CFileDescriptor folder(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return true;
}
