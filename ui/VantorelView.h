#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

#include "core/DocumentView.h"
#include "probe/FetchPhases.h"

class CSoundPlayer;
class CVantorelDoc;
class CWindowActivator;
class CBadUrlNotice;
class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The monitor form: the address with its credentials, the latest outcome, the count, the ping
// text and the Disable box; raises the alerts after each outcome, or only after one that
// changes the state when the [Desktop] switch RepeatAlerts is off. Enter in the address or
// credential fields presses Send.
// Thread contract: everything on the user-interface thread except PostToView, which any thread
// may call: it posts a QEvent whose type is the message number unless one of that kind is
// still pending (two atomic flags, cleared on the user-interface thread as the event is taken).
class CVantorelView : public QWidget, public CDocumentView
{
    Q_OBJECT

public:
    // The sound, activation and notice layers must outlive the view. The view attaches itself
    // to the document and detaches in its destructor.
    CVantorelView(CVantorelDoc* pDoc, CSoundPlayer& sound, CWindowActivator& activator,
                  CBadUrlNotice& badUrlNotice, QWidget* pParent = nullptr);
    ~CVantorelView() override;

    CVantorelDoc* GetDocument() const { return m_pDoc; }
    // Detaches from the document; no message reaches the view afterwards.
    void DetachDocument();

    void PostToView(uint32_t nMessage) override;

    // Once, after the view is in its frame: members to controls, the frame shrunk to fit, the
    // disabled flag taken and the start-minimised setting applied.
    void OnInitialUpdate();
    void UpdateData(bool bSaveAndValidate);

    void OnSend();
    // A saved password read from the keyring after the window came up, shown in the password
    // field while it is empty.
    void ShowSavedPassword();
    void OnDisable();
    // The document's disabled flag into the Disable box at once, wherever the focus is.
    void ShowDisabled();

    // Limits of what the body edit shows; the length field and the log keep the whole outcome.
    // Layout time grows with the length, with the number of lines, and with the square of a
    // line's length (a line without spaces is wrapped character by character).
    static constexpr size_t kBodyShownBytes = 256 * 1024;
    static constexpr size_t kBodyShownLines = 4096;
    static constexpr size_t kBodyShownLongLine = 8 * 1024;
    // The text the body edit shows for strBody (normalised), the beginning of a body of
    // nWholeBytes as received: the whole of it, or its beginning within the limits above
    // followed by a note with the whole length.
    static std::string BodyForDisplay(const std::string& strBody, size_t nWholeBytes);

    CWindowActivator& Activator() { return m_activator; }

    // The Retrieval Time field's tooltip: each phase of the fetch and their total; empty when
    // nothing was timed.
    static std::string PhasesText(const CFetchPhases& phases);

    std::string m_strErrorCode;
    std::string m_strErrorText;
    std::string m_strLength;
    // The body with its line ends and breaks normalised; of a long body only its beginning,
    // as much as the edit can show.
    std::string m_strBody;
    std::string m_strStatus;
    std::string m_strTime;
    std::string m_strUrl;
    std::string m_strPingResults;
    int m_bDisable = 0;
    std::string m_strPassword;
    std::string m_strUserName;
    std::string m_strRetrievalTime;
    std::string m_strPhases;
    // The shown outcome's IsUp: the alerts' success or error.
    bool m_bUp = false;
    int32_t m_nCount = 0;
    int m_bFirstUrlFocus = 1;
    int m_bRefresh = 1;

signals:
    // Send has handed a new target to the document (the state starts afresh).
    void TargetSent();
    // Emitted once the form shows new state: an outcome, a ping text, a Send, the disabled flag.
    void Shown();

protected:
    bool event(QEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void BuildForm();
    // Takes the pending URL message and shows the newest outcome.
    void RefreshUrlResult();
    void OnUrlResult();
    void OnPingResult();
    // bKnown: the outcome shown is one of the current address (none of it was known before a
    // Send while a message of the previous address was still pending).
    void RaiseAlerts(bool bKnown);
    // True while another window of this program is the active one (the History window, a
    // dialog): the full alert leaves the focus there.
    bool IsOtherWindowActive() const;
    void ShowBody();
    // A key of the window's menu table that is not one of the standard editing keys.
    bool IsWindowKey(const QKeyEvent& key) const;

    CVantorelDoc* m_pDoc;
    CSoundPlayer& m_sound;
    CWindowActivator& m_activator;
    CBadUrlNotice& m_badUrlNotice;

    QLineEdit* m_pUrl;
    QPushButton* m_pSend;
    QLineEdit* m_pUserName;
    QLineEdit* m_pPassword;
    QLineEdit* m_pStatus;
    QLineEdit* m_pLength;
    QCheckBox* m_pDisable;
    QLineEdit* m_pTime;
    QLineEdit* m_pRetrievalTime;
    QLineEdit* m_pCount;
    QLineEdit* m_pErrorCode;
    QLineEdit* m_pErrorText;
    QPlainTextEdit* m_pBody;
    QLineEdit* m_pPingResults;

    // Set while a message of that kind is posted and not yet taken: newer outcomes ride on it.
    std::atomic<bool> m_bUrlResultPending{false};
    std::atomic<bool> m_bPingResultPending{false};
    // At most one URL refresh per gap; a message taken sooner waits for the gap's end.
    static constexpr std::chrono::milliseconds kMinRefreshGap{20};
    std::chrono::steady_clock::time_point m_lastUrlRefresh;
    bool m_bUrlRefreshDeferred = false;
    // Length of the whole body as received.
    size_t m_nBodyBytes = 0;
    // What the body edit holds, so that an unchanged body is not laid out again.
    std::string m_strBodyShown;
    // IsUp of the last outcome judged since start or Send; none: the next one is a change.
    std::optional<bool> m_bLastUp;
};
