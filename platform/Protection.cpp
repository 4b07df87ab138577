#include "platform/Protection.h"

#include "support/FileDescriptor.h"
#include "support/PrivateFolders.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr unsigned char kMarker[4] = {'V', 'T', 'P', 1};
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

// The key bytes, wiped when they go out of scope.
class CSecretKey
{
public:
    CSecretKey() = default;
    ~CSecretKey() { sodium_memzero(m_bytes, sizeof m_bytes); }
    CSecretKey(const CSecretKey&) = delete;
    CSecretKey& operator=(const CSecretKey&) = delete;
    unsigned char* Bytes() { return m_bytes; }

private:
    unsigned char m_bytes[kKeySize] = {};
};

bool SodiumReady()
{
    static const bool s_bReady = sodium_init() >= 0;
    return s_bReady;
}

bool ReadAll(int nFd, unsigned char* pBuffer, size_t nSize)
{
    while (nSize > 0)
    {
        const ssize_t nRead = ::read(nFd, pBuffer, nSize);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            return false;
        pBuffer += nRead;
        nSize -= static_cast<size_t>(nRead);
    }
    return true;
}

bool WriteAll(int nFd, const unsigned char* pBuffer, size_t nSize)
{
    while (nSize > 0)
    {
        const ssize_t nWritten = ::write(nFd, pBuffer, nSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        pBuffer += nWritten;
        nSize -= static_cast<size_t>(nWritten);
    }
    return true;
}

enum class KeyState
{
    Loaded,
    Missing,
    Refused
};

// A key file is used only when it is a regular file (not a link) of this user, private to
// them, and exactly the size of a key.
KeyState ReadKey(const std::string& strKeyFile, CSecretKey& key)
{
    CFileDescriptor file(
        ::open(strKeyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        return errno == ENOENT ? KeyState::Missing : KeyState::Refused;
    struct stat info;
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0077) != 0 || info.st_size != static_cast<off_t>(kKeySize))
        return KeyState::Refused;
    return ReadAll(file.Get(), key.Bytes(), kKeySize) ? KeyState::Loaded : KeyState::Refused;
}

// Writes a new random key to a private temporary file and links it into place; a link that
// finds the name taken lost the race, and the winner's key is read instead.
KeyState CreateKey(const std::string& strKeyFile, CSecretKey& key)
{
    const std::string strFolder = FolderOf(strKeyFile);
    MakePrivateFolders(strFolder);
    std::string strTemp = strKeyFile + ".XXXXXX";
    CFileDescriptor temp(::mkstemp(strTemp.data()));
    if (temp.Get() < 0)
        return KeyState::Refused;
    randombytes_buf(key.Bytes(), kKeySize);
    const bool bWritten = ::fchmod(temp.Get(), 0600) == 0 &&
                          WriteAll(temp.Get(), key.Bytes(), kKeySize) && ::fsync(temp.Get()) == 0;
    const bool bLinked = bWritten && ::link(strTemp.c_str(), strKeyFile.c_str()) == 0;
    const int nLinkError = errno;
    ::unlink(strTemp.c_str());
    if (bLinked)
    {
        CFileDescriptor folder(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() >= 0)
            ::fsync(folder.Get());
        return KeyState::Loaded;
    }
    if (bWritten && nLinkError == EEXIST)
        return ReadKey(strKeyFile, key);
    return KeyState::Refused;
}

} // namespace

CProtection::CProtection(std::string strKeyFile) : m_strKeyFile(std::move(strKeyFile)) {}

bool CProtection::Protect(const std::string& strPassword, std::string& strStored) const
{
    if (!SodiumReady())
        return false;
    CSecretKey key;
    KeyState state = ReadKey(m_strKeyFile, key);
    if (state == KeyState::Missing)
        state = CreateKey(m_strKeyFile, key);
    if (state != KeyState::Loaded)
        return false;

    const size_t nHeader = sizeof kMarker + crypto_secretbox_NONCEBYTES;
    std::vector<unsigned char> blob(nHeader + crypto_secretbox_MACBYTES + strPassword.size());
    std::copy(kMarker, kMarker + sizeof kMarker, blob.begin());
    unsigned char* pNonce = blob.data() + sizeof kMarker;
    randombytes_buf(pNonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + nHeader,
                          reinterpret_cast<const unsigned char*>(strPassword.data()),
                          strPassword.size(), pNonce, key.Bytes());

    std::string strText(sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(strText.data(), strText.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    strText.resize(strText.find('\0'));
    strStored = std::move(strText);
    return true;
}

CProtection::OpenResult CProtection::Open(const std::string& strStored,
                                          std::string& strPassword) const
{
    if (!SodiumReady() || strStored.empty())
        return OPEN_NOT_PROTECTED;
    std::vector<unsigned char> blob(strStored.size());
    size_t nBlob = 0;
    if (sodium_base642bin(blob.data(), blob.size(), strStored.data(), strStored.size(), nullptr,
                          &nBlob, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        nBlob < sizeof kMarker || !std::equal(kMarker, kMarker + sizeof kMarker, blob.begin()))
        return OPEN_NOT_PROTECTED;
    // From here on the value is ours: whatever goes wrong, it is never a plain password.
    const size_t nHeader = sizeof kMarker + crypto_secretbox_NONCEBYTES;
    if (nBlob < nHeader + crypto_secretbox_MACBYTES)
        return OPEN_WRONG_KEY;

    CSecretKey key;
    switch (ReadKey(m_strKeyFile, key))
    {
    case KeyState::Loaded:
        break;
    case KeyState::Missing:
        return OPEN_NO_KEY;
    case KeyState::Refused:
        return OPEN_KEY_REFUSED;
    }
    // One spare byte, so that an empty password still has a buffer to open into.
    const size_t nPlain = nBlob - nHeader - crypto_secretbox_MACBYTES;
    std::vector<unsigned char> plain(nPlain + 1);
    if (crypto_secretbox_open_easy(plain.data(), blob.data() + nHeader, nBlob - nHeader,
                                   blob.data() + sizeof kMarker, key.Bytes()) != 0)
    {
        sodium_memzero(plain.data(), plain.size());
        return OPEN_WRONG_KEY;
    }
    strPassword.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(nPlain));
    sodium_memzero(plain.data(), plain.size());
    return OPEN_OK;
}

bool CProtection::Unprotect(const std::string& strStored, std::string& strPassword) const
{
    return Open(strStored, strPassword) == OPEN_OK;
}

std::string CProtection::Reason(OpenResult nResult) const
{
    switch (nResult)
    {
    case OPEN_NO_KEY:
        return "the key file " + m_strKeyFile + " is missing";
    case OPEN_KEY_REFUSED:
        return "the key file " + m_strKeyFile +
               " is not a private file of this user (mode 0600) of 32 bytes";
    case OPEN_WRONG_KEY:
        return "it does not open with the key in " + m_strKeyFile;
    case OPEN_OK:
    case OPEN_NOT_PROTECTED:
        break;
    }
    return std::string();
}
