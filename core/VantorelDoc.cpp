#include "core/VantorelDoc.h"

#include "core/BadUrlNotice.h"
#include "core/ConfigSettings.h"
#include "core/DocumentView.h"
#include "core/HistorySink.h"
#include "icmp/IcmpMonitor.h"
#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "platform/SecretStore.h"
#include "probe/Base64.h"
#include "probe/HttpResult.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>

CVantorelDoc* g_pMonitorDoc = nullptr;

namespace
{

const char* const kOrganisation = "Quorvex";
const char* const kSection = kConfigGroup;
const char* const kLogFileName = "vantorel.log";

std::string SettingsFileName()
{
    return CProfileStore::UserFolder(kOrganisation) + "/Vantorel.conf";
}

std::string KeyFileName()
{
    return CProfileStore::UserFolder(kOrganisation) + "/Vantorel.key";
}

uint32_t Milliseconds(int32_t nSeconds)
{
    return nSeconds <= 0 ? 0 : static_cast<uint32_t>(nSeconds) * 1000u;
}

// A protected password. A value without the protection marker is taken as the password in plain
// base64; one with the marker that does not open loads empty (never as its own base64 bytes),
// with one line on standard error, and stays in the store until a new password is entered.
// bOpened: whether the value gave a password (false also when there is none).
std::string LoadPassword(CProfileStore& store, const CProtection& protection, const char* pszName,
                         bool& bOpened)
{
    const std::string strStored = store.GetString(pszName, std::string());
    bOpened = !strStored.empty();
    std::string strPassword;
    const CProtection::OpenResult nResult = protection.Open(strStored, strPassword);
    if (nResult == CProtection::OPEN_OK)
        return strPassword;
    if (nResult == CProtection::OPEN_NOT_PROTECTED)
        return DecodeBase64(strStored);
    bOpened = false;
    std::fprintf(stderr,
                 "vantorel: the saved %s could not be opened (%s); it loads empty and is kept "
                 "until a new one is entered\n",
                 pszName, protection.Reason(nResult).c_str());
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

int32_t ToInt32(const std::string& strText)
{
    return static_cast<int32_t>(std::strtol(strText.c_str(), nullptr, 10));
}

std::string LocalTimeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char szTime[16] = "";
    if (localtime_r(&now, &local))
        std::strftime(szTime, sizeof szTime, "%H:%M:%S", &local);
    return szTime;
}

} // namespace

CVantorelDoc::CVantorelDoc(CBadUrlNotice* pBadUrlNotice, CHistorySink* pHistorySink,
                           CSecretStore* pSecrets, std::vector<CSettingsGroup*> featureGroups)
    : m_pBadUrlNotice(pBadUrlNotice), m_featureGroups(std::move(featureGroups)),
      m_pHistorySink(pHistorySink), m_pSecrets(pSecrets)
{
    g_pMonitorDoc = this;
    // The initial values of the settings are their table's defaults.
    DocumentTable().SetDefaults(*this);
    m_log.SetFileName(kLogFileName);

    try
    {
        m_pUrlMonitor = std::make_unique<CUrlMonitor>();
    }
    catch (const std::exception&)
    {
        m_pUrlMonitor.reset();
    }
    if (m_pUrlMonitor)
    {
        m_pUrlMonitor->RequestSuspend();
        LoadSettings();
        // The unconfigured start-up cycles must not reach the document: the handler is
        // registered only once the worker is parked.
        WaitUntilUrlMonitorParked();
        m_pUrlMonitor->SetOutcomeCallback(&CVantorelDoc::OnUrlOutcome, 0);
        m_pUrlMonitor->SetRepeat(1);
        m_pUrlMonitor->SetPeriod(Milliseconds(m_nUrlInterval));
        m_pUrlMonitor->SetUserAgentText(m_strUserAgent);
    }

    try
    {
        m_pIcmpMonitor = std::make_unique<CIcmpMonitor>();
    }
    catch (const std::exception&)
    {
        m_pIcmpMonitor.reset();
    }
    if (m_pIcmpMonitor)
    {
        m_pIcmpMonitor->SetCallback(&CVantorelDoc::OnPingOutcome, 0);
        m_pIcmpMonitor->SetRepeat(1);
        m_pIcmpMonitor->SetInterval(Milliseconds(m_nIcmpInterval));
    }

    std::string strUrl, strUserName, strPassword;
    GetTarget(strUrl, strUserName, strPassword);
    if (m_bStartPing && !strUrl.empty() && m_pUrlMonitor && ApplyUrl(strUrl) == 1)
    {
        if (!strUserName.empty())
            m_pUrlMonitor->SetCredentials(strUserName, strPassword);
        // A saved password still being read from the keyring: the first fetch waits for it.
        if (m_bMonitorHeld)
            m_bResumeWhenRead = true;
        else
            m_pUrlMonitor->Resume();
    }
}

CVantorelDoc::~CVantorelDoc()
{
    // Each worker is stopped before its monitor goes, so no handler sees a half-deleted one.
    if (m_pUrlMonitor)
    {
        m_pUrlMonitor->Stop();
        m_pUrlMonitor.reset();
    }
    if (m_pIcmpMonitor)
    {
        m_pIcmpMonitor->Stop();
        m_pIcmpMonitor.reset();
    }
    if (g_pMonitorDoc == this)
        g_pMonitorDoc = nullptr;
}

void CVantorelDoc::WaitUntilUrlMonitorParked()
{
    // An empty-host cycle makes no request, so the worker parks within one short cycle. The
    // bound only matters when the worker has no thread at all, and then no cycle can run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_pUrlMonitor->IsSuspended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int32_t CVantorelDoc::ReadLocked(const int32_t& nField)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return nField;
}

void CVantorelDoc::ToggleLocked(int32_t& bFlag)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bFlag = bFlag ? 0 : 1;
}

int CVantorelDoc::OnNewDocument()
{
    return 1;
}

void CVantorelDoc::Serialize(bool /*bStoring*/)
{
    // Every setting lives in the settings store; document files hold nothing either way.
}

void CVantorelDoc::OnCloseDocument()
{
    // Each Stop cuts the fetch, lookup or echo in flight short before it joins, and no worker
    // waits on the other any more: both end at once. The save reads the stopped URL monitor's
    // settings, so both monitors go only after it.
    if (m_pUrlMonitor)
        m_pUrlMonitor->Stop();
    if (m_pIcmpMonitor)
        m_pIcmpMonitor->Stop();
    if (m_pUrlMonitor)
    {
        SaveSettings();
        m_pUrlMonitor.reset();
    }
    m_pIcmpMonitor.reset();
}

int CVantorelDoc::ApplyUrl(std::string strUrl)
{
    // The constructor accepts an empty text (callers test for it where it matters).
    const CUrlParts parts(strUrl);
    if (parts.m_nErrorCode != 0)
    {
        if (m_pBadUrlNotice)
            m_pBadUrlNotice->ShowBadUrl();
        return 0;
    }
    if (m_pUrlMonitor)
        m_pUrlMonitor->SetUrl(parts);
    return 1;
}

void CVantorelDoc::AttachView(CDocumentView* pView)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!pView || std::find(m_listViews.begin(), m_listViews.end(), pView) != m_listViews.end())
        return;
    m_listViews.push_back(pView);
    if (m_bUrlResultPosted)
        pView->PostToView(WM_URL_RESULT);
    if (m_bPingResultPosted && m_bPinging)
        pView->PostToView(WM_PING_RESULT);
}

void CVantorelDoc::DetachView(CDocumentView* pView)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_listViews.erase(std::remove(m_listViews.begin(), m_listViews.end(), pView),
                      m_listViews.end());
}

void CVantorelDoc::PostToViews(uint32_t nMessage)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (nMessage == WM_URL_RESULT)
        m_bUrlResultPosted = 1;
    else if (nMessage == WM_PING_RESULT)
        m_bPingResultPosted = 1;
    for (CDocumentView* pView : m_listViews)
        pView->PostToView(nMessage);
}

bool CVantorelDoc::KeyringOn() const
{
    return m_pSecrets && m_desktop.m_bKeyring;
}

void CVantorelDoc::StartSecret(CSecretState& secret, bool bSaved, bool bInFile, bool bOpened,
                               const std::string& strLoaded)
{
    secret.m_nHome = HOME_FILE;
    secret.m_bReading = false;
    ++secret.m_nGeneration;
    if (!bSaved || !KeyringOn())
        return;
    if (bInFile)
    {
        // A value that did not open stays in the file, as without the keyring.
        if (bOpened)
            WriteSecret(secret, strLoaded, "move");
        return;
    }
    secret.m_bReading = true;
    m_bMonitorHeld = true;
    const uint32_t nGeneration = secret.m_nGeneration;
    std::weak_ptr<int> alive = m_pAliveToken;
    m_pSecrets->Read(
        secret.m_pszName,
        [this, alive, &secret, nGeneration](
            CSecretStore::Result nResult, const std::string& strValue, const std::string& strReason)
        {
            if (alive.expired() || nGeneration != secret.m_nGeneration || !secret.m_bReading)
                return;
            OnSecretRead(secret, nResult, strValue, strReason);
        });
}

void CVantorelDoc::OnSecretRead(CSecretState& secret, int nResult, const std::string& strValue,
                                const std::string& strReason)
{
    secret.m_bReading = false;
    if (nResult == CSecretStore::UNAVAILABLE)
    {
        secret.m_nHome = HOME_UNREAD;
        std::fprintf(stderr,
                     "vantorel: the saved %s could not be read from the keyring (%s); it stays "
                     "empty this run and is kept where it is\n",
                     secret.m_pszName, strReason.c_str());
    }
    else
    {
        secret.m_nHome = HOME_KEYRING;
        if (nResult == CSecretStore::OK && m_pUrlMonitor)
        {
            if (&secret == &m_serverSecret)
            {
                std::lock_guard<std::recursive_mutex> guard(m_lock);
                m_strPassword = strValue;
            }
            else
            {
                CProxySettings proxy;
                m_pUrlMonitor->GetProxySettings(proxy);
                proxy.m_strProxyPassword = strValue;
                m_pUrlMonitor->SetProxySettings(proxy);
            }
        }
    }
    ReleaseMonitorIfRead();
}

void CVantorelDoc::ReleaseMonitorIfRead()
{
    if (!m_bMonitorHeld || m_serverSecret.m_bReading || m_proxySecret.m_bReading)
        return;
    m_bMonitorHeld = false;
    if (m_bResumeWhenRead && m_pUrlMonitor)
    {
        m_bResumeWhenRead = false;
        // The target as it is now, with the password just read: the first request carries it.
        std::string strUrl, strUserName, strPassword;
        GetTarget(strUrl, strUserName, strPassword);
        const CUrlParts parts(strUrl);
        if (!strUrl.empty() && parts.m_nErrorCode == 0)
            m_pUrlMonitor->SetUrl(parts);
        if (!strUserName.empty())
            m_pUrlMonitor->SetCredentials(strUserName, strPassword);
        else
            m_pUrlMonitor->ClearCredentials();
        m_pUrlMonitor->Resume();
        m_pUrlMonitor->WakeUp();
    }
    if (m_fnSecretsRead)
        m_fnSecretsRead();
}

void CVantorelDoc::WriteSecret(CSecretState& secret, const std::string& strValue,
                               const char* pszWhat)
{
    // Until the keyring has taken it, the password is saved with the key file at exit.
    secret.m_nHome = HOME_FILE;
    const uint32_t nGeneration = ++secret.m_nGeneration;
    std::weak_ptr<int> alive = m_pAliveToken;
    m_pSecrets->Write(secret.m_pszName, strValue,
                      [this, alive, &secret, nGeneration, pszWhat](CSecretStore::Result nResult,
                                                                   const std::string& strReason)
                      {
                          if (alive.expired() || nGeneration != secret.m_nGeneration)
                              return;
                          if (nResult == CSecretStore::OK)
                          {
                              secret.m_nHome = HOME_KEYRING;
                              // At once: an old value left in the file would win over the
                              // keyring's at the next start.
                              DeleteFromFile(secret.m_pszName);
                              return;
                          }
                          std::fprintf(stderr,
                                       "vantorel: could not %s the %s to the keyring (%s); it is "
                                       "saved with the key file\n",
                                       pszWhat, secret.m_pszName, strReason.c_str());
                      });
}

void CVantorelDoc::RemoveSecret(CSecretState& secret)
{
    secret.m_nHome = HOME_FILE;
    secret.m_bReading = false;
    ++secret.m_nGeneration;
    const char* pszName = secret.m_pszName;
    m_pSecrets->Remove(pszName,
                       [pszName](CSecretStore::Result nResult, const std::string& strReason)
                       {
                           if (nResult == CSecretStore::UNAVAILABLE)
                               std::fprintf(stderr,
                                            "vantorel: could not remove the %s from the keyring "
                                            "(%s)\n",
                                            pszName, strReason.c_str());
                       });
    ReleaseMonitorIfRead();
}

void CVantorelDoc::OnPasswordEntered(CSecretState& secret, int32_t bSavedBefore, int32_t bSaveNow,
                                     const std::string& strBefore, const std::string& strNow)
{
    if (!KeyringOn())
        return;
    if (!bSaveNow)
    {
        if (bSavedBefore)
            RemoveSecret(secret);
        return;
    }
    const bool bUnread = secret.m_bReading || secret.m_nHome == HOME_UNREAD;
    // An empty field over a password not read is not a new one: the read's answer, or the
    // stored value, stays.
    if (bUnread && strNow.empty())
        return;
    if (bSavedBefore && !bUnread && strNow == strBefore)
        return;
    secret.m_bReading = false;
    WriteSecret(secret, strNow, "write");
    ReleaseMonitorIfRead();
}

void CVantorelDoc::SetDesktopSettings(const CDesktopSettings& settings)
{
    const bool bWasOn = KeyringOn();
    m_desktop = settings;
    if (bWasOn == KeyringOn() || !m_pSecrets || !m_pUrlMonitor)
        return;
    std::string strUrl, strUserName, strPassword;
    GetTarget(strUrl, strUserName, strPassword);
    CProxySettings proxy;
    m_pUrlMonitor->GetProxySettings(proxy);
    MoveSecret(m_serverSecret, ReadLocked(m_bSavePassword), strPassword);
    MoveSecret(m_proxySecret, proxy.m_bSaveProxyPassword, proxy.m_strProxyPassword);
}

void CVantorelDoc::MoveSecret(CSecretState& secret, int32_t bSave, const std::string& strPassword)
{
    // A password not read, or none known, stays where it is.
    if (!bSave || secret.m_bReading || secret.m_nHome == HOME_UNREAD || strPassword.empty())
        return;
    if (KeyringOn())
    {
        if (secret.m_nHome == HOME_FILE)
            WriteSecret(secret, strPassword, "move");
        return;
    }
    if (secret.m_nHome != HOME_KEYRING)
        return;
    // Into the file first; only once it opens there again does it leave the keyring.
    secret.m_nHome = HOME_FILE;
    ++secret.m_nGeneration;
    CProfileStore store(SettingsFileName(), kSection);
    const CProtection protection(KeyFileName());
    SavePassword(store, protection, secret.m_pszName, 1, strPassword);
    store.Sync();
    std::string strOpened;
    if (protection.Open(
            CProfileStore(SettingsFileName(), kSection).GetString(secret.m_pszName, std::string()),
            strOpened) != CProtection::OPEN_OK ||
        strOpened != strPassword)
    {
        std::fprintf(stderr,
                     "vantorel: the %s could not be written to the settings file; it stays in "
                     "the keyring\n",
                     secret.m_pszName);
        return;
    }
    RemoveSecret(secret);
}

void CVantorelDoc::DeleteFromFile(const char* pszName)
{
    CProfileStore store(SettingsFileName(), kSection);
    if (!store.HasValue(pszName))
        return;
    store.DeleteValue(pszName);
    store.Sync();
}

void CVantorelDoc::SaveSecret(CProfileStore& store, const CProtection& protection,
                              const CSecretState& secret, int32_t bSave,
                              const std::string& strPassword)
{
    // Never the keyring here: closing stays prompt. A password not read is left as it is.
    if (bSave && (secret.m_bReading || secret.m_nHome == HOME_UNREAD))
        return;
    if (bSave && secret.m_nHome == HOME_KEYRING && KeyringOn())
    {
        store.DeleteValue(secret.m_pszName);
        return;
    }
    SavePassword(store, protection, secret.m_pszName, bSave, strPassword);
}

void CVantorelDoc::ResumeMonitor()
{
    if (m_bMonitorHeld)
    {
        m_bResumeWhenRead = true;
        return;
    }
    if (m_pUrlMonitor)
    {
        m_pUrlMonitor->Resume();
        m_pUrlMonitor->WakeUp();
    }
}

void CVantorelDoc::SetProxySettings(const CProxySettings& settings)
{
    if (!m_pUrlMonitor)
        return;
    CProxySettings before;
    m_pUrlMonitor->GetProxySettings(before);
    m_pUrlMonitor->SetProxySettings(settings);
    OnPasswordEntered(m_proxySecret, before.m_bSaveProxyPassword, settings.m_bSaveProxyPassword,
                      before.m_strProxyPassword, settings.m_strProxyPassword);
}

int CVantorelDoc::LoadSettings()
{
    if (!m_pUrlMonitor)
        return 0;
    CProfileStore store(SettingsFileName(), kSection);
    const CProtection protection(KeyFileName());

    // The connection settings start from the monitor's (the internet layer's own values), the
    // proxy settings from their defaults.
    CSessionParameters session;
    m_pUrlMonitor->GetSessionParameters(session);
    SessionSettingsTable().Load(store, session);
    CProxySettings proxy;
    ProxySettingsTable().Load(store, proxy);
    bool bProxyOpened = false;
    const bool bProxyInFile = !store.GetString("ProxyPassword", std::string()).empty();
    if (proxy.m_bSaveProxyPassword)
        proxy.m_strProxyPassword = LoadPassword(store, protection, "ProxyPassword", bProxyOpened);
    bool bOpened = false;
    const bool bInFile = !store.GetString("Password", std::string()).empty();

    std::vector<const char*> refused;
    {
        // No worker can reach the document yet; the lock keeps the fields' rule uniform.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        refused = DocumentTable().Load(store, *this);
        if (m_bSavePassword)
            m_strPassword = LoadPassword(store, protection, "Password", bOpened);
    }
    // A User-Agent text that was refused falls back to the product's, choice and text.
    if (std::any_of(refused.begin(), refused.end(),
                    [](const char* pszKey) { return std::string(pszKey) == "UserAgent"; }))
        m_nUserAgentKind = UA_PRODUCT;

    // The features' groups, each in a section of its own, so that [Config] stays as it is.
    DesktopSettingsTable().Load(store, m_desktop);
    for (CSettingsGroup* pGroup : m_featureGroups)
        pGroup->LoadGroup(store);

    m_pUrlMonitor->SetProxySettings(proxy);
    m_pUrlMonitor->SetSessionParameters(session);

    std::string strPassword;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        strPassword = m_strPassword;
    }
    StartSecret(m_serverSecret, m_bSavePassword != 0, bInFile, bOpened, strPassword);
    StartSecret(m_proxySecret, proxy.m_bSaveProxyPassword != 0, bProxyInFile, bProxyOpened,
                proxy.m_strProxyPassword);
    return 1;
}

int CVantorelDoc::SaveSettings()
{
    if (!m_pUrlMonitor)
        return 0;
    CProxySettings proxy;
    m_pUrlMonitor->GetProxySettings(proxy);
    CSessionParameters session;
    m_pUrlMonitor->GetSessionParameters(session);

    // One store for every group: the file is read once and written once.
    CProfileStore store(SettingsFileName(), kSection);
    const CProtection protection(KeyFileName());

    SessionSettingsTable().Save(store, session);
    ProxySettingsTable().Save(store, proxy);
    SaveSecret(store, protection, m_proxySecret, proxy.m_bSaveProxyPassword,
               proxy.m_strProxyPassword);

    std::unique_lock<std::recursive_mutex> guard(m_lock);
    // Only into the store's memory: the file is written below, without the lock.
    DocumentTable().Save(store, *this);
    const std::string strPassword = m_strPassword;
    const int32_t bSavePassword = m_bSavePassword;
    guard.unlock();
    SaveSecret(store, protection, m_serverSecret, bSavePassword, strPassword);

    DesktopSettingsTable().Save(store, m_desktop);
    for (const CSettingsGroup* pGroup : m_featureGroups)
        pGroup->SaveGroup(store);
    if (!store.Sync())
    {
        m_bSaveFailed = true;
        std::fprintf(stderr,
                     "vantorel: the settings could not be saved to %s (%s); the file is left as "
                     "it was\n",
                     store.FileName().c_str(), store.Error().c_str());
        return -1;
    }
    return 1;
}

void CVantorelDoc::GetTarget(std::string& strUrl, std::string& strUserName,
                             std::string& strPassword)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    strUrl = m_strUrl;
    strUserName = m_strUserName;
    strPassword = m_strPassword;
}

int CVantorelDoc::TakeTarget(std::string& strUrl, std::string& strUserName,
                             std::string& strPassword)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    strUrl = m_strUrl;
    strUserName = m_strUserName;
    strPassword = m_strPassword;
    const int bChanged = m_bTargetChanged;
    m_bTargetChanged = 0;
    return bChanged;
}

void CVantorelDoc::SetTarget(const std::string& strUrl, const std::string& strUserName,
                             const std::string& strPassword, int bTargetChanged)
{
    bool bHadNoUrl = false;
    std::string strBefore;
    int32_t bSavePassword = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        strBefore = m_strPassword;
        bSavePassword = m_bSavePassword;
        m_nSuccessCount = 0;
        bHadNoUrl = m_strUrl.empty();
        m_strUrl = strUrl;
        m_strUserName = strUserName;
        m_strPassword = strPassword;
        m_bTargetChanged = bTargetChanged;
    }
    OnPasswordEntered(m_serverSecret, bSavePassword, bSavePassword, strBefore, strPassword);
    // A monitor without an address reports nothing, so the change mark alone would never reach
    // it: it is given the new target here, as when the document had none.
    const bool bMonitorHasNoAddress = m_pUrlMonitor && !m_pUrlMonitor->HasAddress();
    if ((bHadNoUrl || bMonitorHasNoAddress) && ApplyUrl(strUrl) == 1 && !strUserName.empty() &&
        m_pUrlMonitor)
        m_pUrlMonitor->SetCredentials(strUserName, strPassword);
}

int32_t CVantorelDoc::GetUrlInterval()
{
    return ReadLocked(m_nUrlInterval);
}

void CVantorelDoc::GetOptions(int32_t& bStartMinimized, int32_t& bStartPing, int32_t& nUrlInterval,
                              int32_t& nIcmpInterval, int32_t& bLogSuccess, int32_t& bLogError,
                              int32_t& bSavePassword)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bStartMinimized = m_bStartMinimized;
    bStartPing = m_bStartPing;
    nUrlInterval = m_nUrlInterval;
    nIcmpInterval = m_nIcmpInterval;
    bLogSuccess = m_bLogSuccess;
    bLogError = m_bLogError;
    bSavePassword = m_bSavePassword;
}

void CVantorelDoc::SetOptions(int32_t bStartMinimized, int32_t bStartPing, int32_t nUrlInterval,
                              int32_t nIcmpInterval, int32_t bLogSuccess, int32_t bLogError,
                              int32_t bSavePassword)
{
    int32_t nOldUrlInterval = 0, nOldIcmpInterval = 0, bOldSavePassword = 0;
    std::string strPassword;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        bOldSavePassword = m_bSavePassword;
        strPassword = m_strPassword;
        nOldUrlInterval = m_nUrlInterval;
        nOldIcmpInterval = m_nIcmpInterval;
        m_bStartMinimized = bStartMinimized;
        m_bStartPing = bStartPing;
        m_nUrlInterval = nUrlInterval;
        m_nIcmpInterval = nIcmpInterval;
        m_bLogSuccess = bLogSuccess;
        m_bLogError = bLogError;
        m_bSavePassword = bSavePassword;
    }
    if (bSavePassword != bOldSavePassword)
        OnPasswordEntered(m_serverSecret, bOldSavePassword, bSavePassword, strPassword,
                          strPassword);
    if (m_pUrlMonitor)
        m_pUrlMonitor->SetPeriod(Milliseconds(nUrlInterval));
    if (m_pIcmpMonitor)
        m_pIcmpMonitor->SetInterval(Milliseconds(nIcmpInterval));
    if (m_pUrlMonitor && nUrlInterval != nOldUrlInterval)
        m_pUrlMonitor->WakeUp();
    if (m_pIcmpMonitor && nIcmpInterval != nOldIcmpInterval)
        m_pIcmpMonitor->Wake();
}

int32_t CVantorelDoc::IsSoundAlertOnSuccess()
{
    return ReadLocked(m_bSoundAlertOnSuccess);
}

int32_t CVantorelDoc::IsSoundAlertOnError()
{
    return ReadLocked(m_bSoundAlertOnError);
}

int32_t CVantorelDoc::IsFullAlertOnSuccess()
{
    return ReadLocked(m_bFullAlertOnSuccess);
}

int32_t CVantorelDoc::IsFullAlertOnError()
{
    return ReadLocked(m_bFullAlertOnError);
}

void CVantorelDoc::ToggleSoundAlertOnSuccess()
{
    ToggleLocked(m_bSoundAlertOnSuccess);
}

void CVantorelDoc::ToggleSoundAlertOnError()
{
    ToggleLocked(m_bSoundAlertOnError);
}

void CVantorelDoc::ToggleFullAlertOnSuccess()
{
    ToggleLocked(m_bFullAlertOnSuccess);
}

void CVantorelDoc::ToggleFullAlertOnError()
{
    ToggleLocked(m_bFullAlertOnError);
}

int32_t CVantorelDoc::IsStartMinimized()
{
    return m_bStartMinimized;
}

int32_t CVantorelDoc::IsDisabled()
{
    return ReadLocked(m_bDisabled);
}

void CVantorelDoc::SetDisabled(int32_t bDisabled)
{
    int32_t bPinging = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bDisabled = bDisabled;
        m_bParkedByDisable = bDisabled ? 1 : 0;
        bPinging = m_bPinging;
    }
    // A monitor held for the keyring runs, once it is let go, as the switch says then.
    m_bResumeWhenRead = m_bMonitorHeld && !bDisabled;
    if (bDisabled)
    {
        if (m_pUrlMonitor)
            m_pUrlMonitor->RequestSuspend();
        if (m_pIcmpMonitor)
            m_pIcmpMonitor->Pause();
    }
    else
    {
        if (m_pUrlMonitor && !m_bMonitorHeld)
            m_pUrlMonitor->Resume();
        // Echoes go on only where pinging was going on; otherwise they would be dropped.
        if (m_pIcmpMonitor && bPinging)
            m_pIcmpMonitor->Trigger();
    }
}

void CVantorelDoc::GetUserAgent(std::string& strUserAgent, std::string& strCustomUserAgent,
                                int32_t& nUserAgentKind)
{
    strUserAgent = m_strUserAgent;
    strCustomUserAgent = m_strCustomUserAgent;
    nUserAgentKind = m_nUserAgentKind;
}

void CVantorelDoc::SetUserAgent(const std::string& strUserAgent,
                                const std::string& strCustomUserAgent, int32_t nUserAgentKind)
{
    m_strUserAgent = strUserAgent;
    m_strCustomUserAgent = strCustomUserAgent;
    m_nUserAgentKind = nUserAgentKind;
    if (m_pUrlMonitor)
        m_pUrlMonitor->SetUserAgentText(strUserAgent);
}

int32_t CVantorelDoc::GetSuccessCount()
{
    return ReadLocked(m_nSuccessCount);
}

std::string CVantorelDoc::GetPingText()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_strPingText;
}

void CVantorelDoc::SetPingText(const std::string& strText)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strPingText = strText;
}

void CVantorelDoc::StopPinging()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bPinging = 0;
    }
    if (m_pIcmpMonitor)
        m_pIcmpMonitor->Pause();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strPingText.clear();
}

void CVantorelDoc::WriteUrlLine(bool bError)
{
    if (!m_pUrlMonitor)
        return;
    // The lines have no body: it is neither copied nor normalised for them.
    std::string strUrl, strTime, strRetrievalTime, strStatus, strLength, strErrorText, strErrorCode;
    m_pUrlMonitor->FormatFields(strUrl, strTime, strRetrievalTime, strStatus, strLength,
                                strErrorText, strErrorCode);
    const std::string strTail = bError ? strErrorCode + ", " + strErrorText : strLength;
    m_log.AppendLine(strUrl + ", " + strTime + ", " + strRetrievalTime + ", " + strStatus + ", " +
                     strTail + "\r\n");
}

void CVantorelDoc::SetHistorySink(CHistorySink* pSink)
{
    std::lock_guard<std::mutex> guard(m_historyLock);
    m_pHistorySink.store(pSink, std::memory_order_release);
}

void CVantorelDoc::AddToHistory(const CHttpResult* pResult, const std::string* pErrorText)
{
    if (!m_pHistorySink.load(std::memory_order_acquire) || !m_pUrlMonitor)
        return;
    CHistoryRecord record;
    record.m_nTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The URL, the status and the error number as the form shows them: the handed record's
    // status holds the error number on a failed fetch.
    std::string strTime, strRetrievalTime, strStatus, strLength, strErrorName, strErrorCode;
    m_pUrlMonitor->FormatFields(record.m_strUrl, strTime, strRetrievalTime, strStatus, strLength,
                                strErrorName, strErrorCode);
    record.m_nStatus = ToInt32(strStatus);
    record.m_nLength = ToInt32(strLength);
    if (pErrorText)
    {
        record.m_nErrorCode = ToInt32(strErrorCode);
        record.m_strErrorText = *pErrorText;
    }
    if (pResult)
    {
        record.m_nRetrievalMs = pResult->m_nRetrievalTime;
        record.m_phases = pResult->m_phases;
        record.m_nLength = pResult->m_nContentLength;
        record.m_nBytesRead = pResult->m_nBytesRead;
        record.m_nCertExpiry = pResult->m_nCertExpiry;
    }
    std::lock_guard<std::mutex> guard(m_historyLock);
    if (CHistorySink* pSink = m_pHistorySink.load(std::memory_order_relaxed))
        pSink->Add(record);
}

void CVantorelDoc::WriteSuccessLine()
{
    WriteUrlLine(false);
}

void CVantorelDoc::WriteErrorLine()
{
    WriteUrlLine(true);
}

void CVantorelDoc::OnUrlOutcome(CHttpResult* pResult, uint32_t, std::string* pErrorText)
{
    // Whatever happens below, the handler owns both objects.
    std::unique_ptr<CHttpResult> result(pResult);
    std::unique_ptr<std::string> errorText(pErrorText);
    CVantorelDoc* pDoc = g_pMonitorDoc;
    if (!pDoc || !pDoc->m_pUrlMonitor)
        return;
    CUrlMonitor& monitor = *pDoc->m_pUrlMonitor;

    std::string strUrl, strUserName, strPassword;
    if (pDoc->TakeTarget(strUrl, strUserName, strPassword))
    {
        // A new target from Send: hand it over and let the next cycle fetch it at once; this
        // outcome belongs to the previous address and is discarded.
        monitor.SetPeriod(0);
        const CUrlParts parts(strUrl);
        if (parts.m_nErrorCode == 0)
            monitor.SetUrl(parts);
        if (!strUserName.empty())
            monitor.SetCredentials(strUserName, strPassword);
        else
            monitor.ClearCredentials();
        return;
    }

    monitor.SetPeriod(Milliseconds(pDoc->GetUrlInterval()));
    pDoc->PostToViews(WM_URL_RESULT);
    pDoc->AddToHistory(result.get(), errorText.get());

    if (errorText)
    {
        int32_t bLogError = 0;
        bool bParked = false;
        {
            std::lock_guard<std::recursive_mutex> guard(pDoc->m_lock);
            pDoc->m_bPinging = 1;
            bLogError = pDoc->m_bLogError;
            bParked = pDoc->m_bParkedByDisable != 0;
        }
        if (pDoc->m_pIcmpMonitor)
            pDoc->m_pIcmpMonitor->SetHost(monitor.GetHost());
        if (pDoc->m_pIcmpMonitor && !bParked)
        {
            pDoc->m_pIcmpMonitor->Trigger();
            // A Disable that came while this cycle ran has paused the ICMP monitor, and the
            // Trigger above withdrew that pause: pause it again. Checked after the Trigger, so
            // either this Pause or SetDisabled's own comes last.
            {
                std::lock_guard<std::recursive_mutex> guard(pDoc->m_lock);
                bParked = pDoc->m_bParkedByDisable != 0;
            }
            if (bParked)
                pDoc->m_pIcmpMonitor->Pause();
        }
        if (bLogError)
            pDoc->WriteErrorLine();
        return;
    }

    int32_t bPinging = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(pDoc->m_lock);
        bPinging = pDoc->m_bPinging;
    }
    if (bPinging)
    {
        pDoc->StopPinging();
        pDoc->PostToViews(WM_PING_RESULT);
    }
    int32_t bLogSuccess = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(pDoc->m_lock);
        ++pDoc->m_nSuccessCount;
        bLogSuccess = pDoc->m_bLogSuccess;
    }
    if (bLogSuccess)
        pDoc->WriteSuccessLine();
}

void CVantorelDoc::OnPingOutcome(uint32_t, std::string* pText)
{
    std::unique_ptr<std::string> text(pText);
    CVantorelDoc* pDoc = g_pMonitorDoc;
    if (!pDoc || !text)
        return;
    int32_t bLogError = 0;
    {
        // The pinging check, the store and the post form one step, so that a result racing
        // StopPinging is either shown and then emptied, or dropped.
        std::lock_guard<std::recursive_mutex> guard(pDoc->m_lock);
        if (!pDoc->m_bPinging)
            return;
        pDoc->SetPingText(*text);
        pDoc->PostToViews(WM_PING_RESULT);
        bLogError = pDoc->m_bLogError;
    }
    if (bLogError)
        pDoc->m_log.AppendLine("ICMP: " + LocalTimeOfDay() + ", " + *text + "\r\n");
}
