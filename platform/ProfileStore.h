#pragma once

#include <memory>
#include <string>

class QSettings;

// Reads and writes the values of the per-user settings file (QSettings, INI layout, the same file
// the native format uses on Linux), one section at a time: a store reads the file once and writes
// it once per Sync, whichever sections it went through. The file is kept at mode 0600 and written
// atomically (QSettings syncs through a locked temporary file that replaces the old one).
// Thread contract: one thread at a time; the object has no lock of its own.
class CProfileStore
{
public:
    // "$XDG_CONFIG_HOME/<strOrganisation>" (or "$HOME/.config/<strOrganisation>"), read anew on
    // every call so that a changed environment is honoured.
    static std::string UserFolder(const std::string& strOrganisation);

    CProfileStore(const std::string& strFileName, const std::string& strSection);
    // Writes what is still pending, like Sync.
    ~CProfileStore();
    CProfileStore(const CProfileStore&) = delete;
    CProfileStore& operator=(const CProfileStore&) = delete;

    const std::string& FileName() const { return m_strFileName; }
    // The section that the calls below read and write from now on.
    void SetSection(const std::string& strSection) { m_strSection = strSection; }
    const std::string& Section() const { return m_strSection; }

    bool HasValue(const char* pszName) const;
    // A missing value or one that is not a whole 32-bit decimal number reads as nDefault.
    int GetInt(const char* pszName, int nDefault) const;
    // The whole text as written, also when it holds commas outside quotes; nDefault when missing.
    std::string GetString(const char* pszName, const std::string& strDefault) const;
    // A number held as text: a non-empty text gives its atol reading (leading blanks, a sign,
    // digits up to the first other character, 0 without digits); empty or missing gives nCurrent.
    long GetNumber(const char* pszName, long nCurrent) const;

    void WriteInt(const char* pszName, int nValue);
    void WriteString(const char* pszName, const std::string& strValue);
    void WriteSignedNumber(const char* pszName, long nValue);
    void WriteUnsignedNumber(const char* pszName, unsigned long nValue);
    void DeleteValue(const char* pszName);

    // Writes the changes to disk. False when the file could not be written; the file on disk is
    // then left as it was, and Error() says why.
    bool Sync();
    // Why the last Sync failed (for example "No space left on device"); empty after a good one.
    const std::string& Error() const { return m_strError; }

private:
    std::string Key(const char* pszName) const;
    std::string RawText(const char* pszName) const;
    // Makes the folder and the file private; the reason when either cannot be made.
    std::string PrepareFile();
    // What keeps the file from being replaced, found by trying what a save needs.
    std::string FailureReason() const;

    std::string m_strFileName;
    std::string m_strSection;
    std::unique_ptr<QSettings> m_pSettings;
    bool m_bWritten = false;
    std::string m_strError;
};
