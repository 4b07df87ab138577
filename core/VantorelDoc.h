#pragma once

#include "core/DesktopSettings.h"
#include "core/MonitorMessages.h"
#include "core/ResultLog.h"
#include "core/SavedPasswords.h"
#include "core/UserAgentKind.h"
#include "core/WatchState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBadUrlNotice;
class CDocumentView;
class CHttpResult;
class CIcmpMonitor;
class COutcomeSink;
class CProfileStore;
class CProtection;
class CSecretStore;
class CSettingsGroup;
class CUrlMonitor;
class CUrlOutcome;
class CUrlParts;
struct CProxySettings;
template <class TValues> struct CSettingsTable;

// The monitor document: owns every setting, the URL monitor, the ICMP monitor and the result
// log, and holds the monitoring policy that the two outcome handlers apply.
// Thread contract: construction, close and the accessors on the user-interface thread;
// OnUrlOutcome on the URL worker, OnPingOutcome on the ICMP worker, each called with no monitor
// lock held. m_lock (re-entrant) guards every field the workers touch, the watch state and the
// lists of views and watchers,
// and is held only for short copies and posts; nothing calls into a monitor while holding it.
// Lock order: m_lock, then a view's post; a monitor's lock and the log's lock are each taken
// alone, never with m_lock held and never around a call into the document. m_sinkLock is
// taken alone, around the sink's OnOutcome (which only queues) and around attaching a sink.
// The saved passwords (m_passwords: their homes, the reads in flight, the held monitor) are
// user-interface thread only: the store answers on that thread, and no worker reads them.
class CVantorelDoc
{
public:
    // Defaults, log name, both monitors created and wired, settings loaded, ping on start-up.
    // pBadUrlNotice shows "Bad URL" for a refused address (null: nothing is shown); it must
    // outlive the document. pOutcomeSink (null: none) is attached before monitoring starts,
    // so that it gets the outcomes of a ping on start-up too. pSecrets (null: no
    // keyring) keeps the saved passwords while the [Desktop] keyring switch is on; it must
    // outlive the document. A saved password that is being read from it holds the URL monitor
    // back until the answer (IsReadingSecrets). featureGroups: the groups of the settings file
    // that features declare (the history's), loaded with [Config] and saved with it in one
    // write of the file; each must outlive the document.
    explicit CVantorelDoc(CBadUrlNotice* pBadUrlNotice = nullptr,
                          COutcomeSink* pOutcomeSink = nullptr, CSecretStore* pSecrets = nullptr,
                          std::vector<CSettingsGroup*> featureGroups = {});
    // Stops and deletes a monitor that is still present.
    ~CVantorelDoc();
    CVantorelDoc(const CVantorelDoc&) = delete;
    CVantorelDoc& operator=(const CVantorelDoc&) = delete;

    // Resets nothing of the document's own; returns 1.
    int OnNewDocument();
    // The document keeps nothing in document files, whichever way it is asked.
    void Serialize(bool bStoring);
    // Stops both monitors (cutting a fetch, lookup or echo in flight short), saves the
    // settings and deletes the monitors. Returns promptly whatever the network does.
    void OnCloseDocument();

    // Parses strUrl; 1 when it is accepted and handed to the URL monitor, 0 when it was refused
    // and the "Bad URL" notice has been shown.
    int ApplyUrl(std::string strUrl);

    // Views receive WM_URL_RESULT and WM_PING_RESULT; a detached view receives nothing more
    // once DetachView has returned. A view attached after an outcome was posted gets the
    // latest one at once, so that a result taken before the window existed is not lost.
    void AttachView(CDocumentView* pView);
    void DetachView(CDocumentView* pView);
    // Posts nMessage to every attached view (any thread).
    void PostToViews(uint32_t nMessage);

    // What a watcher of the program needs, copied under m_lock (any thread).
    CWatchState GetWatchState();
    // Watchers receive WM_WATCH_STATE, with m_lock held as views do, whenever the watch state
    // changes, and one at once when attached; a detached one receives nothing more once
    // DetachWatcher has returned.
    void AttachWatcher(CDocumentView* pWatcher);
    void DetachWatcher(CDocumentView* pWatcher);

    // Every reported outcome (not the one a new target discards) goes to the sink, null for
    // none. Once this has returned, the sink that was attached before gets no more calls.
    void SetOutcomeSink(COutcomeSink* pSink);
    // The [Desktop] group, loaded and saved with the other settings. No lock: user-interface
    // thread only. Turning the keyring switch on moves the saved passwords into the keyring
    // (each leaves the file on the keyring's OK); turning it off writes them to the file at
    // once and, once the file holds them, removes them from the keyring.
    CDesktopSettings GetDesktopSettings() const { return m_desktop; }
    void SetDesktopSettings(const CDesktopSettings& settings);

    // The keyring (user-interface thread only). True while a saved password's read from it is
    // awaited: the URL monitor is held until every read has answered, and Send or Enable
    // meanwhile only decide that it runs then.
    bool IsReadingSecrets() const { return m_passwords.IsReading(); }
    // Called (user-interface thread) once the reads have answered and the monitor was let go.
    void SetSecretsReadHandler(std::function<void()> fnRead)
    {
        m_passwords.SetReadHandler(std::move(fnRead));
    }
    // Which saved password could not be read and why, for the form's error text; empty when
    // every saved password is known. Requests carry none of an unread password's credentials.
    std::string GetSavedPasswordNotice() const { return m_passwords.UnreadNotice(); }
    // What Send does after SetTarget: resumes and wakes the URL monitor, or, while it is held
    // for the keyring, has it resumed once the saved passwords have been read.
    void ResumeMonitor();
    // The Proxy dialog's settings, handed to the URL monitor; a new proxy password is written to
    // the keyring at once, and turning its saving off removes it there.
    void SetProxySettings(const CProxySettings& settings);

    // Settings store: 1 when run, 0 without a URL monitor. SaveSettings writes the file once,
    // every group in it; -1 when the file could not be written: one line on standard error
    // names the file and the reason, and the file is left as it was.
    int LoadSettings();
    int SaveSettings();
    // True once a save could not write the settings file (the run's changes are lost).
    bool SettingsSaveFailed() const { return m_bSaveFailed; }

    // Accessors (the lock each takes is noted where it is not m_lock).
    void GetTarget(std::string& strUrl, std::string& strUserName, std::string& strPassword);
    // Takes the change mark, clearing it, and when it was set copies the target, in one step;
    // without a mark the texts are left as they were.
    int TakeTarget(std::string& strUrl, std::string& strUserName, std::string& strPassword);
    // Stores a new target (count back to 0) and marks it for the next URL outcome; hands the
    // URL to the monitor at once when the document had none. A user name and password written
    // into the URL ("http://user:password@host/") replace the given ones and leave the URL
    // (MoveCredentials); GetTarget then gives what was kept.
    void SetTarget(const std::string& strUrl, const std::string& strUserName,
                   const std::string& strPassword, int bTargetChanged);
    int32_t GetUrlInterval();
    void GetOptions(int32_t& bStartMinimized, int32_t& bStartPing, int32_t& nUrlInterval,
                    int32_t& nIcmpInterval, int32_t& bLogSuccess, int32_t& bLogError,
                    int32_t& bSavePassword);
    // Hands the periods to the monitors and wakes each one whose interval changed.
    void SetOptions(int32_t bStartMinimized, int32_t bStartPing, int32_t nUrlInterval,
                    int32_t nIcmpInterval, int32_t bLogSuccess, int32_t bLogError,
                    int32_t bSavePassword);
    int32_t IsSoundAlertOnSuccess();
    int32_t IsSoundAlertOnError();
    int32_t IsFullAlertOnSuccess();
    int32_t IsFullAlertOnError();
    void ToggleSoundAlertOnSuccess();
    void ToggleSoundAlertOnError();
    void ToggleFullAlertOnSuccess();
    void ToggleFullAlertOnError();
    // No lock: user-interface thread only.
    int32_t IsStartMinimized();
    int32_t IsDisabled();
    // Nonzero suspends both monitors after their current turn; zero resumes both.
    void SetDisabled(int32_t bDisabled);
    // No lock: user-interface thread only.
    void GetUserAgent(std::string& strUserAgent, std::string& strCustomUserAgent,
                      int32_t& nUserAgentKind);
    // No lock: user-interface thread only. Hands the text to the URL monitor.
    void SetUserAgent(const std::string& strUserAgent, const std::string& strCustomUserAgent,
                      int32_t nUserAgentKind);
    int32_t GetSuccessCount();
    std::string GetPingText();
    void SetPingText(const std::string& strText);
    // Clears the pinging state, pauses the ICMP monitor and empties the ping text.
    void StopPinging();

    // Build and append the two URL log lines from the URL monitor's last outcome.
    void WriteSuccessLine();
    void WriteErrorLine();
    // The success line (URL, time, retrieval time, status, length) or the error line (the same
    // up to the status, then error number and error text) of one outcome, with its "\r\n",
    // in place of what strLine held.
    static void FormatUrlLine(const CUrlOutcome& outcome, bool bError, std::string& strLine);

    // The monitors, for the view and the dialogs; null once the document has closed.
    CUrlMonitor* GetUrlMonitor() { return m_pUrlMonitor.get(); }
    CIcmpMonitor* GetIcmpMonitor() { return m_pIcmpMonitor.get(); }

    // The outcome handlers registered with the monitors (plain functions; they reach the
    // document through g_pMonitorDoc and free what they are handed on every path).
    static void OnUrlOutcome(CHttpResult* pResult, uint32_t nUserValue, std::string* pErrorText);
    static void OnPingOutcome(uint32_t nUserValue, std::string* pText);

private:
    // The [Config] rows whose values live in the document (core/ConfigSettings.cpp).
    static const CSettingsTable<CVantorelDoc>& DocumentTable();

    void WaitUntilUrlMonitorParked();
    // The user information of an accepted parse moves out of the address: strUrl becomes the
    // address without it, strUserName its user name, and strPassword its password when it
    // holds one. False, with nothing changed, when the parse was refused or holds none.
    static bool MoveCredentials(const CUrlParts& parts, std::string& strUrl,
                                std::string& strUserName, std::string& strPassword);
    // A loaded URL that holds credentials: they move into the fields, the password takes the
    // way of an entered one, and the file is saved again without them.
    void MoveStoredCredentials();
    // The saved passwords' hooks: a password read, the monitor let go, their states changed.
    void TakeReadPassword(CSavedPasswords::Which nWhich, const std::string& strValue);
    void LetGoMonitor(bool bRun);
    void OnPasswordsChanged();
    // One field read or flag flipped under m_lock.
    int32_t ReadLocked(const int32_t& nField);
    void ToggleLocked(int32_t& bFlag);
    // Appends the outcome's success or error line (FormatUrlLine) to the log.
    void WriteUrlLine(const CUrlOutcome& outcome, bool bError);
    // The outcome, handed to the sink (URL worker).
    void PassToSink(const CUrlOutcome& outcome);
    // Posts WM_WATCH_STATE to every watcher; m_lock held.
    void PostToWatchersLocked();

    std::unique_ptr<CUrlMonitor> m_pUrlMonitor;
    std::unique_ptr<CIcmpMonitor> m_pIcmpMonitor;
    int32_t m_bTargetChanged = 0;
    std::string m_strUrl;
    std::string m_strUserName;
    std::string m_strPassword;
    // The settings of [Config] start at their table's defaults (DocumentTable).
    int32_t m_nIcmpInterval = 0;
    int32_t m_nUrlInterval = 0;
    int32_t m_bStartMinimized = 0;
    int32_t m_bStartPing = 0;
    int32_t m_bSoundAlertOnSuccess = 0;
    int32_t m_bSoundAlertOnError = 0;
    int32_t m_bFullAlertOnSuccess = 0;
    int32_t m_bFullAlertOnError = 0;
    int32_t m_bDisabled = 0;
    std::string m_strUserAgent;
    int32_t m_nUserAgentKind = UA_PRODUCT;
    std::string m_strCustomUserAgent;
    std::string m_strPingText;
    std::recursive_mutex m_lock;
    int32_t m_bPinging = 0;
    int32_t m_bLogSuccess = 0;
    int32_t m_bLogError = 0;
    int32_t m_bSavePassword = 0;
    int32_t m_nSuccessCount = 0;
    CResultLog m_log;

    // Set while SetDisabled has parked the monitors, so that a failed fetch finishing just
    // after it does not start the ICMP monitor again.
    int32_t m_bParkedByDisable = 0;
    CBadUrlNotice* m_pBadUrlNotice = nullptr;
    std::vector<CDocumentView*> m_listViews;
    std::vector<CDocumentView*> m_listWatchers;
    // Kept with the fields it sums up, under m_lock: the address, the disabled flag, the count
    // and the ping text change with theirs, the last outcome with each one reported.
    CWatchState m_watch;
    // Whether each message has been posted since construction (for views attached later).
    int32_t m_bUrlResultPosted = 0;
    int32_t m_bPingResultPosted = 0;

    CDesktopSettings m_desktop;
    // Loaded and saved with the document's own groups, through the same store.
    std::vector<CSettingsGroup*> m_featureGroups;
    bool m_bSaveFailed = false;
    // Read without the lock to skip the sink when none is attached; OnOutcome itself runs
    // under m_sinkLock so that detaching waits for a call in flight.
    std::atomic<COutcomeSink*> m_pOutcomeSink{nullptr};
    std::mutex m_sinkLock;

    // Where each saved password lives; its hooks reach the URL monitor.
    CSavedPasswords m_passwords;
};

// The one document of the run; null before its construction and after its destruction.
extern CVantorelDoc* g_pMonitorDoc;
