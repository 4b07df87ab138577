#pragma once

#include <string>

// Protects stored passwords for the current user: libsodium secretbox with a random 32-byte key
// kept in a file of mode 0600 that only this user owns. A stored value is the base64 text of a
// versioned blob: marker, nonce, ciphertext.
// Thread contract: no shared state in memory; any thread, one object per caller. The key file is
// created without a race between processes or threads.
class CProtection
{
public:
    explicit CProtection(std::string strKeyFile);

    // The protected form of strPassword, creating the key file when there is none. False (and
    // strStored untouched) when no usable key exists: the password must then not be stored.
    bool Protect(const std::string& strPassword, std::string& strStored) const;

    // Opens a value made by Protect with this user's key. False when the text is not such a
    // value, does not open with the key, or there is no usable key (it never creates one).
    bool Unprotect(const std::string& strStored, std::string& strPassword) const;

private:
    std::string m_strKeyFile;
};
