#include "core/VantorelDoc.h"

#include "core/BadUrlNotice.h"
#include "core/ConfigSettings.h"
#include "core/DocumentView.h"
#include "core/OutcomeSink.h"
#include "icmp/IcmpMonitor.h"
#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "probe/HttpResult.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlOutcome.h"
#include "probe/UrlParts.h"
#include "support/LocalTime.h"

#include <algorithm>
#include <charconv>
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

// The digits of nValue as std::to_string writes them, without a text of their own.
void AppendDecimal(std::string& strText, int32_t nValue)
{
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, nValue);
    strText.append(digits, end.ptr);
}

} // namespace

CVantorelDoc::CVantorelDoc(CBadUrlNotice* pBadUrlNotice, COutcomeSink* pOutcomeSink,
                           CSecretStore* pSecrets, std::vector<CSettingsGroup*> featureGroups)
    : m_pBadUrlNotice(pBadUrlNotice), m_featureGroups(std::move(featureGroups)),
      m_pOutcomeSink(pOutcomeSink),
      m_passwords(pSecrets, SettingsFileName(), kSection, KeyFileName(),
                  {[this](CSavedPasswords::Which nWhich, const std::string& strValue)
                   { TakeReadPassword(nWhich, strValue); },
                   [this](bool bRun) { LetGoMonitor(bRun); }, [this] { OnPasswordsChanged(); }})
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
    {
        // No watcher is attached yet: the state as loaded.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_watch.m_strUrl = CUrlParts(strUrl).m_strAddress;
        m_watch.m_bDisabled = m_bDisabled != 0;
    }
    if (m_bStartPing && !strUrl.empty() && m_pUrlMonitor && ApplyUrl(strUrl) == 1)
    {
        if (!strUserName.empty())
            m_pUrlMonitor->SetCredentials(strUserName, strPassword);
        // A saved password still being read from the keyring: the first fetch waits for it.
        if (m_passwords.RunMonitor(true))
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

CWatchState CVantorelDoc::GetWatchState()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_watch;
}

void CVantorelDoc::AttachWatcher(CDocumentView* pWatcher)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!pWatcher ||
        std::find(m_listWatchers.begin(), m_listWatchers.end(), pWatcher) != m_listWatchers.end())
        return;
    m_listWatchers.push_back(pWatcher);
    pWatcher->PostToView(WM_WATCH_STATE);
}

void CVantorelDoc::DetachWatcher(CDocumentView* pWatcher)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_listWatchers.erase(std::remove(m_listWatchers.begin(), m_listWatchers.end(), pWatcher),
                         m_listWatchers.end());
}

void CVantorelDoc::PostToWatchersLocked()
{
    for (CDocumentView* pWatcher : m_listWatchers)
        pWatcher->PostToView(WM_WATCH_STATE);
}

void CVantorelDoc::TakeReadPassword(CSavedPasswords::Which nWhich, const std::string& strValue)
{
    if (!m_pUrlMonitor)
        return;
    if (nWhich == CSavedPasswords::SERVER)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_strPassword = strValue;
        return;
    }
    CProxySettings proxy;
    m_pUrlMonitor->GetProxySettings(proxy);
    proxy.m_strProxyPassword = strValue;
    m_pUrlMonitor->SetProxySettings(proxy);
}

void CVantorelDoc::LetGoMonitor(bool bRun)
{
    // The target as it is now, with the password just read: the first request carries it. A
    // monitor that stays parked keeps its address, and gets the password for when it runs.
    if (!m_pUrlMonitor || (!bRun && !m_pUrlMonitor->HasAddress()))
        return;
    std::string strUrl, strUserName, strPassword;
    GetTarget(strUrl, strUserName, strPassword);
    const CUrlParts parts(strUrl);
    if (bRun && !strUrl.empty() && parts.m_nErrorCode == 0)
        m_pUrlMonitor->SetUrl(parts);
    if (!strUserName.empty())
        m_pUrlMonitor->SetCredentials(strUserName, strPassword);
    else
        m_pUrlMonitor->ClearCredentials();
    if (!bRun)
        return;
    m_pUrlMonitor->Resume();
    m_pUrlMonitor->WakeUp();
}

void CVantorelDoc::OnPasswordsChanged()
{
    if (m_pUrlMonitor)
        m_pUrlMonitor->WithholdCredentials(m_passwords.IsUnknown(CSavedPasswords::SERVER),
                                           m_passwords.IsUnknown(CSavedPasswords::PROXY));
    std::string strNotice = m_passwords.UnreadNotice();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_watch.m_strPasswordNotice == strNotice)
        return;
    m_watch.m_strPasswordNotice = std::move(strNotice);
    PostToWatchersLocked();
}

void CVantorelDoc::SetDesktopSettings(const CDesktopSettings& settings)
{
    m_desktop = settings;
    if (!m_pUrlMonitor)
        return;
    std::string strUrl, strUserName, strPassword;
    GetTarget(strUrl, strUserName, strPassword);
    CProxySettings proxy;
    m_pUrlMonitor->GetProxySettings(proxy);
    m_passwords.SwitchKeyring(m_desktop.m_bKeyring != 0, {ReadLocked(m_bSavePassword), strPassword},
                              {proxy.m_bSaveProxyPassword, proxy.m_strProxyPassword});
}

void CVantorelDoc::ResumeMonitor()
{
    if (m_passwords.RunMonitor(true) && m_pUrlMonitor)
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
    m_passwords.Entered(CSavedPasswords::PROXY, before.m_bSaveProxyPassword,
                        settings.m_bSaveProxyPassword, before.m_strProxyPassword,
                        settings.m_strProxyPassword);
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
    proxy.m_strProxyPassword = m_passwords.Load(CSavedPasswords::PROXY, store, protection,
                                                proxy.m_bSaveProxyPassword != 0);

    std::vector<const char*> refused;
    {
        // No worker can reach the document yet; the lock keeps the fields' rule uniform.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        refused = DocumentTable().Load(store, *this);
        m_strPassword =
            m_passwords.Load(CSavedPasswords::SERVER, store, protection, m_bSavePassword != 0);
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

    m_passwords.Start(m_desktop.m_bKeyring != 0);
    MoveStoredCredentials();
    return 1;
}

bool CVantorelDoc::MoveCredentials(const CUrlParts& parts, std::string& strUrl,
                                   std::string& strUserName, std::string& strPassword)
{
    if (parts.m_nErrorCode != 0 || !parts.m_bUserInfo)
        return false;
    strUrl = parts.m_strAddress;
    strUserName = parts.m_strUserName;
    // "user@host" gives no password: the one the field holds stays.
    if (parts.m_bPassword)
        strPassword = parts.m_strPassword;
    return true;
}

void CVantorelDoc::MoveStoredCredentials()
{
    std::string strBefore, strPassword;
    int32_t bSavePassword = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        strBefore = m_strPassword;
        if (!MoveCredentials(CUrlParts(m_strUrl), m_strUrl, m_strUserName, m_strPassword))
            return;
        strPassword = m_strPassword;
        bSavePassword = m_bSavePassword;
    }
    // The password goes where an entered one goes; the file is written again at once, so
    // that it holds the address without them from this start on.
    m_passwords.Entered(CSavedPasswords::SERVER, bSavePassword, bSavePassword, strBefore,
                        strPassword);
    SaveSettings();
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
    m_passwords.Save(CSavedPasswords::PROXY, store, protection, proxy.m_bSaveProxyPassword,
                     proxy.m_strProxyPassword);

    std::unique_lock<std::recursive_mutex> guard(m_lock);
    // Only into the store's memory: the file is written below, without the lock.
    DocumentTable().Save(store, *this);
    const std::string strPassword = m_strPassword;
    const int32_t bSavePassword = m_bSavePassword;
    guard.unlock();
    m_passwords.Save(CSavedPasswords::SERVER, store, protection, bSavePassword, strPassword);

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
    const int bChanged = m_bTargetChanged;
    if (!bChanged)
        return 0;
    strUrl = m_strUrl;
    strUserName = m_strUserName;
    strPassword = m_strPassword;
    m_bTargetChanged = 0;
    return bChanged;
}

void CVantorelDoc::SetTarget(const std::string& strTypedUrl, const std::string& strTypedUserName,
                             const std::string& strTypedPassword, int bTargetChanged)
{
    // Credentials written into the address replace the fields' and leave it; the address is
    // kept and shown as the parser reads it.
    const CUrlParts parts(strTypedUrl);
    std::string strUrl = strTypedUrl, strUserName = strTypedUserName,
                strPassword = strTypedPassword;
    MoveCredentials(parts, strUrl, strUserName, strPassword);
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
        // A new address: nothing is known of it yet.
        m_watch.m_strUrl = parts.m_strAddress;
        m_watch.m_lastOutcome.reset();
        m_watch.m_nSuccessCount = 0;
        PostToWatchersLocked();
    }
    m_passwords.Entered(CSavedPasswords::SERVER, bSavePassword, bSavePassword, strBefore,
                        strPassword);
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
        m_passwords.Entered(CSavedPasswords::SERVER, bOldSavePassword, bSavePassword, strPassword,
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
        m_watch.m_bDisabled = bDisabled != 0;
        PostToWatchersLocked();
    }
    // A monitor held for the keyring runs, once it is let go, as the switch says then.
    const bool bRunNow = m_passwords.RunMonitor(!bDisabled);
    if (bDisabled)
    {
        if (m_pUrlMonitor)
            m_pUrlMonitor->RequestSuspend();
        if (m_pIcmpMonitor)
            m_pIcmpMonitor->Pause();
    }
    else
    {
        if (m_pUrlMonitor && bRunNow)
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
    m_watch.m_strPingText = strText;
    PostToWatchersLocked();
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
    if (!m_watch.m_strPingText.empty())
    {
        m_watch.m_strPingText.clear();
        PostToWatchersLocked();
    }
}

void CVantorelDoc::FormatUrlLine(const CUrlOutcome& outcome, bool bError, std::string& strLine)
{
    // The line has no body: none is copied or normalised for it. Every field is appended in
    // place, so that a kept buffer makes the line without an allocation.
    strLine.assign(outcome.Url());
    strLine += ", ";
    strLine += CUrlOutcome::TimeOfDayText(outcome.TimeStamp());
    strLine += ", ";
    strLine += CUrlOutcome::RetrievalTimeText(outcome.RetrievalMs());
    strLine += ", ";
    AppendDecimal(strLine, outcome.Status());
    strLine += ", ";
    if (bError)
    {
        AppendDecimal(strLine, outcome.ErrorCode());
        strLine += ", ";
        strLine += outcome.ErrorName();
    }
    else
    {
        AppendDecimal(strLine, outcome.ContentLength());
    }
    strLine += "\r\n";
}

void CVantorelDoc::WriteUrlLine(const CUrlOutcome& outcome, bool bError)
{
    // One buffer per thread, kept from line to line (the URL worker writes one per fetch).
    thread_local std::string strLine;
    FormatUrlLine(outcome, bError, strLine);
    m_log.AppendLine(strLine);
}

void CVantorelDoc::SetOutcomeSink(COutcomeSink* pSink)
{
    std::lock_guard<std::mutex> guard(m_sinkLock);
    m_pOutcomeSink.store(pSink, std::memory_order_release);
}

void CVantorelDoc::PassToSink(const CUrlOutcome& outcome)
{
    if (!m_pOutcomeSink.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (COutcomeSink* pSink = m_pOutcomeSink.load(std::memory_order_relaxed))
        pSink->OnOutcome(outcome);
}

void CVantorelDoc::WriteSuccessLine()
{
    if (m_pUrlMonitor)
        WriteUrlLine(*m_pUrlMonitor->GetOutcome(), false);
}

void CVantorelDoc::WriteErrorLine()
{
    if (m_pUrlMonitor)
        WriteUrlLine(*m_pUrlMonitor->GetOutcome(), true);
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
    // This cycle's outcome: the monitor stores it before it calls the handler, and no other
    // cycle runs until the handler returns. One value for the views, the watchers, the sink
    // and the log.
    const std::shared_ptr<const CUrlOutcome> pOutcome = monitor.GetOutcome();
    const CUrlOutcome& outcome = *pOutcome;
    CWatchState::COutcome summary = CWatchState::COutcome::Of(outcome);
    {
        std::lock_guard<std::recursive_mutex> guard(pDoc->m_lock);
        pDoc->m_watch.m_lastOutcome = std::move(summary);
        pDoc->PostToWatchersLocked();
        pDoc->PostToViews(WM_URL_RESULT);
    }
    pDoc->PassToSink(outcome);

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
            pDoc->m_pIcmpMonitor->SetHost(monitor.GetHost(),
                                          outcome.Result().m_strConnectedAddress);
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
            pDoc->WriteUrlLine(outcome, true);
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
        pDoc->m_watch.m_nSuccessCount = pDoc->m_nSuccessCount;
        pDoc->PostToWatchersLocked();
    }
    if (bLogSuccess)
        pDoc->WriteUrlLine(outcome, false);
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
        pDoc->m_log.AppendLine("ICMP: " + LocalTimeOfDay(std::time(nullptr)) + ", " + *text +
                               "\r\n");
}
