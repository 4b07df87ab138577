#include "core/SavedPasswords.h"

#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "platform/SecretStore.h"
#include "probe/Base64.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace
{

// A protected password. A value without the protection marker is taken as the password in plain
// base64; one with the marker that does not open loads empty (never as its own base64 bytes).
// nResult: how the value opened (OPEN_OK also when there is none).
std::string LoadPassword(CProfileStore& store, const CProtection& protection, const char* pszName,
                         CProtection::OpenResult& nResult)
{
    const std::string strStored = store.GetString(pszName, std::string());
    nResult = CProtection::OPEN_OK;
    if (strStored.empty())
        return std::string();
    std::string strPassword;
    nResult = protection.Open(strStored, strPassword);
    if (nResult == CProtection::OPEN_OK)
        return strPassword;
    if (nResult == CProtection::OPEN_NOT_PROTECTED)
    {
        nResult = CProtection::OPEN_OK;
        return DecodeBase64(strStored);
    }
    return std::string();
}

// Written only in protected form; without a usable key the stored value is left as it was,
// so that no password ever reaches the file in the clear.
void SavePassword(CProfileStore& store, const CProtection& protection, const char* pszName,
                  int32_t bSave, const std::string& strPassword)
{
    if (!bSave)
    {
        store.DeleteValue(pszName);
        return;
    }
    // A stored value that did not open loaded empty: while no new password has been entered,
    // it is kept, so that the right key put back brings the password back.
    if (strPassword.empty())
    {
        std::string strOpened;
        const CProtection::OpenResult nStored =
            protection.Open(store.GetString(pszName, std::string()), strOpened);
        if (nStored != CProtection::OPEN_OK && nStored != CProtection::OPEN_NOT_PROTECTED)
            return;
    }
    std::string strStored;
    if (protection.Protect(strPassword, strStored))
        store.WriteString(pszName, strStored);
}

} // namespace

CSavedPasswords::CSavedPasswords(CSecretStore* pStore, std::string strSettingsFile,
                                 std::string strSection, std::string strKeyFile, CHooks hooks)
    : m_pStore(pStore), m_strSettingsFile(std::move(strSettingsFile)),
      m_strSection(std::move(strSection)), m_strKeyFile(std::move(strKeyFile)),
      m_hooks(std::move(hooks))
{
    m_secrets[SERVER].nWhich = SERVER;
    m_secrets[PROXY].nWhich = PROXY;
}

const char* CSavedPasswords::Name(Which nWhich)
{
    return nWhich == PROXY ? "ProxyPassword" : "Password";
}

bool CSavedPasswords::KeyringOn() const
{
    std::string strWhyNot;
    return m_pStore && m_bKeyringSwitch && m_pStore->IsPresent(strWhyNot);
}

bool CSavedPasswords::IsReading() const
{
    return m_secrets[SERVER].nState == READING || m_secrets[PROXY].nState == READING;
}

bool CSavedPasswords::IsUnknown(Which nWhich) const
{
    return m_secrets[nWhich].nState == READING || m_secrets[nWhich].nState == UNREAD;
}

std::string CSavedPasswords::UnreadNotice() const
{
    std::string strNotice;
    for (const CSecret& secret : m_secrets)
    {
        if (secret.nState != UNREAD)
            continue;
        if (!strNotice.empty())
            strNotice += "; ";
        strNotice += secret.nWhich == PROXY ? "The saved proxy password" : "The saved password";
        strNotice += " could not be read (" + secret.strReason + ")";
    }
    return strNotice;
}

void CSavedPasswords::SetState(CSecret& secret, State nState)
{
    const State nBefore = secret.nState;
    secret.nState = nState;
    if (nBefore != nState && m_hooks.fnStateChanged)
        m_hooks.fnStateChanged();
}

std::string CSavedPasswords::Load(Which nWhich, CProfileStore& store, const CProtection& protection,
                                  bool bSaved)
{
    CSecret& secret = m_secrets[nWhich];
    ++secret.nGeneration;
    secret.bSaved = bSaved;
    secret.bInFile = false;
    secret.bValue = false;
    secret.strLoaded.clear();
    secret.strReason.clear();
    // No hooks yet: Start tells the owner what is unknown.
    secret.nState = FILE;
    if (!bSaved)
        return std::string();
    CProtection::OpenResult nResult = CProtection::OPEN_OK;
    secret.strLoaded = LoadPassword(store, protection, Name(nWhich), nResult);
    if (nResult != CProtection::OPEN_OK)
    {
        // Kept in the file until a new password is entered, as without the keyring.
        secret.bInFile = true;
        secret.strReason = protection.Reason(nResult);
        std::fprintf(stderr,
                     "vantorel: the saved %s could not be opened (%s); it loads empty and is kept "
                     "until a new one is entered\n",
                     Name(nWhich), secret.strReason.c_str());
        secret.nState = UNREAD;
        return std::string();
    }
    // An empty value is no password: a build that knows no keyring writes one over a password
    // that the keyring holds.
    secret.bInFile = !secret.strLoaded.empty();
    secret.bValue = store.HasValue(Name(nWhich));
    return secret.strLoaded;
}

void CSavedPasswords::Start(bool bKeyringSwitch)
{
    m_bKeyringSwitch = bKeyringSwitch;
    // The store is asked whether it is there only when a saved password needs it: a start
    // without one connects to no bus.
    std::optional<bool> present;
    std::string strWhyNot;
    for (CSecret& secret : m_secrets)
    {
        if (!secret.bSaved || secret.nState == UNREAD || !m_pStore || !m_bKeyringSwitch)
            continue;
        if (!present)
            present = m_pStore->IsPresent(strWhyNot);
        if (!*present)
        {
            // No keyring in this session: a password that lives there stays unknown, quietly.
            if (!secret.bValue)
            {
                secret.strReason = strWhyNot;
                SetState(secret, UNREAD);
            }
            continue;
        }
        if (secret.bInFile)
            Write(secret, secret.strLoaded, "move");
        else
            Read(secret);
    }
    if (m_hooks.fnStateChanged)
        m_hooks.fnStateChanged();
}

void CSavedPasswords::Read(CSecret& secret)
{
    SetState(secret, READING);
    const uint32_t nGeneration = ++secret.nGeneration;
    std::weak_ptr<int> alive = m_pAliveToken;
    m_pStore->Read(
        Name(secret.nWhich),
        [this, alive, &secret, nGeneration](
            CSecretStore::Result nResult, const std::string& strValue, const std::string& strReason)
        {
            if (alive.expired() || nGeneration != secret.nGeneration || secret.nState != READING)
                return;
            OnRead(secret, nResult, strValue, strReason);
        });
}

void CSavedPasswords::OnRead(CSecret& secret, int nResult, const std::string& strValue,
                             const std::string& strReason)
{
    if (nResult == CSecretStore::UNAVAILABLE)
    {
        secret.strReason = strReason;
        SetState(secret, UNREAD);
        std::fprintf(stderr,
                     "vantorel: the saved %s could not be read from the keyring (%s); it stays "
                     "empty this run and is kept where it is\n",
                     Name(secret.nWhich), strReason.c_str());
    }
    else
    {
        SetState(secret, KEYRING);
        if (nResult == CSecretStore::OK && m_hooks.fnTake)
            m_hooks.fnTake(secret.nWhich, strValue);
    }
    LetGoIfRead(true);
}

void CSavedPasswords::LetGoIfRead(bool bWasReading)
{
    if (!bWasReading || IsReading())
        return;
    const bool bRun = std::exchange(m_bRunWhenRead, false);
    if (m_hooks.fnLetGo)
        m_hooks.fnLetGo(bRun);
    if (m_fnRead)
        m_fnRead();
}

bool CSavedPasswords::RunMonitor(bool bRun)
{
    if (!IsReading())
        return true;
    m_bRunWhenRead = bRun;
    return false;
}

void CSavedPasswords::Write(CSecret& secret, const std::string& strValue, const char* pszWhat)
{
    // Until the keyring has taken it, the password is saved with the key file at exit.
    secret.strReason.clear();
    SetState(secret, WRITING);
    const uint32_t nGeneration = ++secret.nGeneration;
    std::weak_ptr<int> alive = m_pAliveToken;
    m_pStore->Write(Name(secret.nWhich), strValue,
                    [this, alive, &secret, nGeneration, pszWhat](CSecretStore::Result nResult,
                                                                 const std::string& strReason)
                    {
                        if (alive.expired() || nGeneration != secret.nGeneration)
                            return;
                        if (nResult == CSecretStore::OK)
                        {
                            SetState(secret, KEYRING);
                            // At once: an old value left in the file would win over the
                            // keyring's at the next start.
                            DeleteFromFile(Name(secret.nWhich));
                            return;
                        }
                        SetState(secret, FILE);
                        std::fprintf(stderr,
                                     "vantorel: could not %s the %s to the keyring (%s); it is "
                                     "saved with the key file\n",
                                     pszWhat, Name(secret.nWhich), strReason.c_str());
                    });
}

void CSavedPasswords::Remove(CSecret& secret)
{
    const bool bWasReading = IsReading();
    secret.strReason.clear();
    SetState(secret, FILE);
    ++secret.nGeneration;
    const char* pszName = Name(secret.nWhich);
    m_pStore->Remove(pszName,
                     [pszName](CSecretStore::Result nResult, const std::string& strReason)
                     {
                         if (nResult == CSecretStore::UNAVAILABLE)
                             std::fprintf(stderr,
                                          "vantorel: could not remove the %s from the keyring "
                                          "(%s)\n",
                                          pszName, strReason.c_str());
                     });
    LetGoIfRead(bWasReading);
}

void CSavedPasswords::Entered(Which nWhich, int32_t bSavedBefore, int32_t bSaveNow,
                              const std::string& strBefore, const std::string& strNow)
{
    CSecret& secret = m_secrets[nWhich];
    secret.bSaved = bSaveNow != 0;
    const bool bUnknown = IsUnknown(nWhich);
    if (!KeyringOn())
    {
        // Without the keyring only a new password (or the end of saving) makes it known.
        if (bUnknown && (!strNow.empty() || !bSaveNow))
        {
            const bool bWasReading = IsReading();
            ++secret.nGeneration;
            secret.strReason.clear();
            SetState(secret, FILE);
            LetGoIfRead(bWasReading);
        }
        return;
    }
    if (!bSaveNow)
    {
        if (bSavedBefore)
            Remove(secret);
        return;
    }
    // An empty field over a password not read is not a new one: the read's answer, or the
    // stored value, stays.
    if (bUnknown && strNow.empty())
        return;
    if (bSavedBefore && !bUnknown && strNow == strBefore)
        return;
    const bool bWasReading = IsReading();
    Write(secret, strNow, "write");
    LetGoIfRead(bWasReading);
}

void CSavedPasswords::SwitchKeyring(bool bOn, const CKnown& server, const CKnown& proxy)
{
    const bool bWasOn = KeyringOn();
    m_bKeyringSwitch = bOn;
    if (bWasOn == KeyringOn())
        return;
    Move(m_secrets[SERVER], server);
    Move(m_secrets[PROXY], proxy);
}

void CSavedPasswords::Move(CSecret& secret, const CKnown& known)
{
    // A password not read, or none known, stays where it is.
    if (!known.bSave || IsUnknown(secret.nWhich) || known.strPassword.empty())
        return;
    if (KeyringOn())
    {
        if (secret.nState == FILE)
            Write(secret, known.strPassword, "move");
        return;
    }
    if (secret.nState != KEYRING)
        return;
    // Into the file first; only once it opens there again does it leave the keyring.
    const char* pszName = Name(secret.nWhich);
    SetState(secret, FILE);
    ++secret.nGeneration;
    const CProtection protection(m_strKeyFile);
    {
        CProfileStore store(m_strSettingsFile, m_strSection);
        SavePassword(store, protection, pszName, 1, known.strPassword);
        store.Sync();
    }
    std::string strOpened;
    if (protection.Open(CProfileStore(m_strSettingsFile, m_strSection).GetString(pszName, ""),
                        strOpened) != CProtection::OPEN_OK ||
        strOpened != known.strPassword)
    {
        std::fprintf(stderr,
                     "vantorel: the %s could not be written to the settings file; it stays in "
                     "the keyring\n",
                     pszName);
        return;
    }
    Remove(secret);
}

void CSavedPasswords::DeleteFromFile(const char* pszName)
{
    CProfileStore store(m_strSettingsFile, m_strSection);
    if (!store.HasValue(pszName))
        return;
    store.DeleteValue(pszName);
    store.Sync();
}

void CSavedPasswords::Save(Which nWhich, CProfileStore& store, const CProtection& protection,
                           int32_t bSave, const std::string& strPassword) const
{
    const CSecret& secret = m_secrets[nWhich];
    // Never the keyring here: closing stays prompt. A password not read is left as it is.
    if (bSave && IsUnknown(nWhich))
        return;
    if (bSave && secret.nState == KEYRING && KeyringOn())
    {
        store.DeleteValue(Name(nWhich));
        return;
    }
    SavePassword(store, protection, Name(nWhich), bSave, strPassword);
}
