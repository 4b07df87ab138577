#include "ui/VantorelView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/BadUrlNotice.h"
#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "platform/SoundPlayer.h"
#include "probe/MediaType.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlOutcome.h"
#include "probe/UrlParts.h"
#include "support/TextUtils.h"
#include "ui/BodyCharset.h"
#include "ui/WindowActivator.h"
#include "ui/dialogs/DialogUnits.h"

namespace
{
QString ToQ(const std::string& str)
{
    return QString::fromStdString(str);
}

// The template's width, widened where this font needs more room for the longest usual text.
QLineEdit* MakeEdit(QWidget* pParent, int nId, bool bReadOnly, int nWidthUnits,
                    const char* pszSample = nullptr)
{
    auto* pEdit = new QLineEdit(pParent);
    pEdit->setObjectName(QString::number(nId));
    pEdit->setReadOnly(bReadOnly);
    if (nWidthUnits > 0)
    {
        int nWidth = CDialogUnits::X(pParent, nWidthUnits);
        if (pszSample)
            nWidth = std::max(
                nWidth, pEdit->fontMetrics().horizontalAdvance(QString::fromLatin1(pszSample)) +
                            pEdit->fontMetrics().averageCharWidth() * 2);
        pEdit->setFixedWidth(nWidth);
    }
    return pEdit;
}

// Bytes of strBody that the edit shows. Lines end where the edit starts a new block (LF, CR,
// CR LF); a line's cost is counted as the square of its length, summed over the lines.
size_t ShownBodyLength(const std::string& strBody)
{
    constexpr uint64_t nLongLineBudget =
        uint64_t(CVantorelView::kBodyShownLongLine) * CVantorelView::kBodyShownLongLine / 2;
    const size_t nEnd = std::min(strBody.size(), CVantorelView::kBodyShownBytes);
    uint64_t nCost = 0;
    size_t nLineLength = 0;
    size_t nLines = 1;
    size_t nCut = nEnd;
    for (size_t i = 0; i < nEnd; ++i)
    {
        const char ch = strBody[i];
        if (ch == '\n' || ch == '\r')
        {
            if (ch == '\r' && i + 1 < strBody.size() && strBody[i + 1] == '\n')
                ++i;
            nLineLength = 0;
            if (++nLines > CVantorelView::kBodyShownLines)
            {
                nCut = i + 1;
                break;
            }
            continue;
        }
        nCost += ++nLineLength;
        if (nCost > nLongLineBudget)
        {
            nCut = i;
            break;
        }
    }
    if (nCut >= strBody.size())
        return strBody.size();
    // Never inside a character or between CR and LF.
    while (nCut > 0 && (static_cast<unsigned char>(strBody[nCut]) & 0xC0) == 0x80)
        --nCut;
    if (nCut > 0 && strBody[nCut] == '\n' && strBody[nCut - 1] == '\r')
        --nCut;
    return nCut;
}

QLabel* MakeLabel(QWidget* pParent, const char* pszText, QWidget* pBuddy)
{
    auto* pLabel = new QLabel(QString::fromLatin1(pszText), pParent);
    pLabel->setBuddy(pBuddy);
    return pLabel;
}
} // namespace

CVantorelView::CVantorelView(CVantorelDoc* pDoc, CSoundPlayer& sound, CWindowActivator& activator,
                             CBadUrlNotice& badUrlNotice, QWidget* pParent)
    : QWidget(pParent), m_pDoc(pDoc), m_sound(sound), m_activator(activator),
      m_badUrlNotice(badUrlNotice)
{
    setObjectName(QStringLiteral("101"));
    BuildForm();
    if (m_pDoc)
        m_pDoc->AttachView(this);
}

CVantorelView::~CVantorelView()
{
    DetachDocument();
}

void CVantorelView::DetachDocument()
{
    if (m_pDoc)
        m_pDoc->DetachView(this);
    m_pDoc = nullptr;
}

void CVantorelView::BuildForm()
{
    m_pUrl = MakeEdit(this, 1000, false, 0);
    m_pUrl->setMinimumWidth(CDialogUnits::X(this, 184));
    m_pSend = new QPushButton(QStringLiteral("Send"), this);
    m_pSend->setObjectName(QStringLiteral("1007"));
    m_pSend->setAutoDefault(false);
    m_pUserName = MakeEdit(this, 1009, false, 56);
    m_pPassword = MakeEdit(this, 1010, false, 56);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pStatus = MakeEdit(this, 1002, true, 33, "00000");
    m_pLength = MakeEdit(this, 1004, true, 43, "00000000");
    m_pDisable = new QCheckBox(QStringLiteral("Disable"), this);
    m_pDisable->setObjectName(QStringLiteral("1011"));
    m_pTime = MakeEdit(this, 1003, true, 31, "00:00:00");
    m_pRetrievalTime = MakeEdit(this, 1012, true, 31, "000.00");
    m_pCount = MakeEdit(this, 1013, true, 31, "000000");
    m_pErrorCode = MakeEdit(this, 1005, true, 40, "000000");
    m_pErrorText = MakeEdit(this, 1006, true, 0);
    m_pBody = new QPlainTextEdit(this);
    m_pBody->setObjectName(QStringLiteral("1008"));
    m_pBody->setReadOnly(true);
    m_pBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pBody->setMinimumSize(CDialogUnits::X(this, 245), CDialogUnits::Y(this, 94));
    m_pPingResults = MakeEdit(this, 1001, true, 0);
    // Every control is a tab stop, also the read-only ones.
    for (QWidget* pWidget : std::initializer_list<QWidget*>{m_pSend, m_pDisable, m_pBody})
        pWidget->setFocusPolicy(Qt::StrongFocus);

    // Rows as in the form template, top to bottom.
    auto* pLayout = new QVBoxLayout(this);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(MakeLabel(this, "URL", m_pUrl));
    pRow->addWidget(m_pUrl, 1);
    pRow->addWidget(m_pSend);
    pLayout->addLayout(pRow);

    pRow = new QHBoxLayout;
    pRow->addWidget(MakeLabel(this, "Username", m_pUserName));
    pRow->addWidget(m_pUserName);
    pRow->addSpacing(CDialogUnits::X(this, 8));
    pRow->addWidget(MakeLabel(this, "Password", m_pPassword));
    pRow->addWidget(m_pPassword);
    pRow->addStretch(1);
    pLayout->addLayout(pRow);

    pRow = new QHBoxLayout;
    pRow->addWidget(MakeLabel(this, "Status", m_pStatus));
    pRow->addWidget(m_pStatus);
    pRow->addSpacing(CDialogUnits::X(this, 6));
    pRow->addWidget(MakeLabel(this, "Length", m_pLength));
    pRow->addWidget(m_pLength);
    pRow->addStretch(1);
    pRow->addWidget(m_pDisable);
    pLayout->addLayout(pRow);

    pRow = new QHBoxLayout;
    pRow->addWidget(MakeLabel(this, "Time", m_pTime));
    pRow->addWidget(m_pTime);
    pRow->addSpacing(CDialogUnits::X(this, 8));
    pRow->addWidget(MakeLabel(this, "Retrieval Time", m_pRetrievalTime));
    pRow->addWidget(m_pRetrievalTime);
    pRow->addSpacing(CDialogUnits::X(this, 6));
    pRow->addWidget(MakeLabel(this, "Count", m_pCount));
    pRow->addWidget(m_pCount);
    pRow->addStretch(1);
    pLayout->addLayout(pRow);

    pRow = new QHBoxLayout;
    pRow->addWidget(MakeLabel(this, "Error", m_pErrorCode));
    pRow->addWidget(m_pErrorCode);
    pRow->addWidget(m_pErrorText, 1);
    pLayout->addLayout(pRow);

    pLayout->addWidget(m_pBody, 1);

    pRow = new QHBoxLayout;
    pRow->addWidget(MakeLabel(this, "Ping Results", m_pPingResults));
    pRow->addWidget(m_pPingResults, 1);
    pLayout->addLayout(pRow);

    QWidget* tabOrder[] = {m_pUrl,     m_pUserName,    m_pPassword,      m_pSend,      m_pStatus,
                           m_pTime,    m_pLength,      m_pBody,          m_pErrorCode, m_pErrorText,
                           m_pDisable, m_pPingResults, m_pRetrievalTime, m_pCount};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    setFocusProxy(m_pUrl);

    for (QLineEdit* pEdit : findChildren<QLineEdit*>())
        pEdit->installEventFilter(this);
    m_pBody->installEventFilter(this);
    connect(m_pSend, &QPushButton::clicked, this, &CVantorelView::OnSend);
    // As a press of the button: the focus moves to it, so that the edit no longer holds the
    // results back.
    for (QLineEdit* pEdit : {m_pUrl, m_pUserName, m_pPassword})
        connect(pEdit, &QLineEdit::returnPressed, this,
                [this]
                {
                    m_pSend->setFocus(Qt::OtherFocusReason);
                    m_pSend->click();
                });
    connect(m_pDisable, &QCheckBox::clicked, this, &CVantorelView::OnDisable);
}

void CVantorelView::PostToView(uint32_t nMessage)
{
    std::atomic<bool>* pPending = nMessage == WM_URL_RESULT    ? &m_bUrlResultPending
                                  : nMessage == WM_PING_RESULT ? &m_bPingResultPending
                                                               : nullptr;
    // One still waiting reads the newest values when it is taken, so this one adds nothing.
    if (pPending && pPending->exchange(true))
        return;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(nMessage)));
}

bool CVantorelView::event(QEvent* pEvent)
{
    // The flag is cleared before anything is read: an outcome that comes in meanwhile posts
    // a new message instead of being lost.
    if (uint32_t(pEvent->type()) == WM_URL_RESULT)
    {
        // Outcomes that come faster than a person can read them (interval 0) are shown at most
        // once per refresh gap: the message stays pending meanwhile, so none is posted and the
        // newest outcome is read when the gap is over.
        const auto sinceLast = std::chrono::steady_clock::now() - m_lastUrlRefresh;
        if (sinceLast < kMinRefreshGap)
        {
            if (!m_bUrlRefreshDeferred)
            {
                m_bUrlRefreshDeferred = true;
                QTimer::singleShot(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kMinRefreshGap -
                                                                          sinceLast) +
                        std::chrono::milliseconds(1),
                    this,
                    [this]
                    {
                        m_bUrlRefreshDeferred = false;
                        RefreshUrlResult();
                    });
            }
            return true;
        }
        RefreshUrlResult();
        return true;
    }
    if (uint32_t(pEvent->type()) == WM_PING_RESULT)
    {
        m_bPingResultPending.store(false);
        OnPingResult();
        return true;
    }
    return QWidget::event(pEvent);
}

void CVantorelView::RefreshUrlResult()
{
    m_bUrlResultPending.store(false);
    m_lastUrlRefresh = std::chrono::steady_clock::now();
    OnUrlResult();
}

bool CVantorelView::IsWindowKey(const QKeyEvent& key) const
{
    for (QKeySequence::StandardKey nEditing :
         {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo,
          QKeySequence::Redo, QKeySequence::SelectAll})
        if (key.matches(nEditing))
            return false;
    const QKeySequence keys(key.keyCombination());
    for (const QAction* pAction : window()->findChildren<QAction*>())
        if (pAction->shortcut() == keys)
            return true;
    return false;
}

bool CVantorelView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pEvent->type() == QEvent::ShortcutOverride)
    {
        // A read-only text box claims no keys; the body box keeps select all and copy, as the
        // line edits do.
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pWatched == m_pBody &&
            (pKey->matches(QKeySequence::SelectAll) || pKey->matches(QKeySequence::Copy)))
        {
            pEvent->accept();
            return true;
        }
        // Line editing claims some of the window's keys (Ctrl+E and Ctrl+U under X11 key
        // bindings); the edits keep only the standard editing keys.
        if (IsWindowKey(*static_cast<QKeyEvent*>(pEvent)))
        {
            pEvent->ignore();
            return true;
        }
        return QWidget::eventFilter(pWatched, pEvent);
    }
    if (pWatched != m_pUrl && pWatched != m_pUserName && pWatched != m_pPassword)
        return QWidget::eventFilter(pWatched, pEvent);
    if (pEvent->type() == QEvent::FocusIn)
    {
        if (pWatched == m_pUrl && m_bFirstUrlFocus)
        {
            // The first focus of the window lands on Send, so that results keep flowing. Moved
            // once the edit has taken this focus, or the edit would still draw itself focused.
            m_bFirstUrlFocus = 0;
            QMetaObject::invokeMethod(
                this,
                [this]
                {
                    if (m_pSend && m_pUrl->hasFocus())
                        m_pSend->setFocus(Qt::OtherFocusReason);
                },
                Qt::QueuedConnection);
        }
        else
        {
            m_bRefresh = 0;
        }
    }
    else if (pEvent->type() == QEvent::FocusOut)
    {
        m_bRefresh = 1;
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

void CVantorelView::UpdateData(bool bSave)
{
    auto text = [bSave](QLineEdit* pEdit, std::string& strValue)
    {
        if (bSave)
        {
            strValue = pEdit->text().toStdString();
        }
        else
        {
            pEdit->setText(ToQ(strValue));
            // A new text shows its beginning (a long address its host), not its end.
            pEdit->setCursorPosition(0);
        }
    };
    text(m_pErrorCode, m_strErrorCode);
    text(m_pErrorText, m_strErrorText);
    text(m_pLength, m_strLength);
    // The body edit is read-only and may show only a cut of the member: nothing is read back.
    if (!bSave)
        ShowBody();
    text(m_pStatus, m_strStatus);
    text(m_pTime, m_strTime);
    text(m_pUrl, m_strUrl);
    text(m_pPingResults, m_strPingResults);
    if (bSave)
        m_bDisable = m_pDisable->isChecked() ? 1 : 0;
    else
        m_pDisable->setChecked(m_bDisable != 0);
    text(m_pPassword, m_strPassword);
    text(m_pUserName, m_strUserName);
    text(m_pRetrievalTime, m_strRetrievalTime);
    if (!bSave)
        m_pRetrievalTime->setToolTip(ToQ(m_strPhases));
    if (bSave)
    {
        // Read-only and always written by the view; a failed read keeps the member.
        bool bOk = false;
        const int nCount = m_pCount->text().toInt(&bOk);
        if (bOk)
            m_nCount = nCount;
    }
    else
    {
        m_pCount->setText(QString::number(m_nCount));
    }
}

void CVantorelView::OnInitialUpdate()
{
    UpdateData(false);
    // The document-changed notice of the initial update: controls back into the members.
    UpdateData(true);
    if (QWidget* pFrame = window(); pFrame != this)
    {
        // Fit the frame to the form: a frame already sized is only ever made smaller.
        pFrame->ensurePolished();
        const QSize sizeFit = pFrame->sizeHint();
        if (pFrame->testAttribute(Qt::WA_Resized))
            pFrame->resize(pFrame->size().boundedTo(sizeFit));
        else
            pFrame->resize(sizeFit);
    }
    if (m_pDoc)
    {
        // Shown at once: a box left clear over a stored disabled flag would, when clicked,
        // tick itself and turn monitoring on.
        ShowDisabled();
        if (m_pDoc->IsStartMinimized())
            m_activator.Minimize(window());
    }
    emit Shown();
}

void CVantorelView::OnSend()
{
    UpdateData(true);
    if (!m_pDoc)
        return;
    CUrlParts parts(m_strUrl);
    if (parts.m_nErrorCode != 0)
    {
        m_badUrlNotice.ShowBadUrl();
        return;
    }
    m_pDoc->StopPinging();
    m_pDoc->SetTarget(m_strUrl, m_strUserName, m_strPassword, 1);
    m_bLastUp.reset();
    // Credentials typed into the address have moved into their own fields.
    m_pDoc->GetTarget(m_strUrl, m_strUserName, m_strPassword);
    // Before the wake-up, so that the new target's first outcome comes after it.
    emit TargetSent();
    // Held while a saved password is still read from the keyring; it runs once it is read.
    m_pDoc->ResumeMonitor();
    m_strStatus.clear();
    m_strTime.clear();
    m_strBody.clear();
    m_nBodyBytes = 0;
    m_strLength.clear();
    m_strErrorText.clear();
    m_strErrorCode.clear();
    m_strPingResults.clear();
    m_strRetrievalTime.clear();
    m_strPhases.clear();
    m_nCount = 0;
    UpdateData(false);
    emit Shown();
}

void CVantorelView::ShowSavedPassword()
{
    // Only into an empty field: what the user has typed stays. Also with the focus on it, so
    // that a Send from there does not take the empty field for a new password.
    if (!m_pDoc || !m_pPassword->text().isEmpty())
        return;
    std::string strUrl, strUserName;
    m_pDoc->GetTarget(strUrl, strUserName, m_strPassword);
    m_pPassword->setText(ToQ(m_strPassword));
}

void CVantorelView::OnDisable()
{
    m_bDisable = m_bDisable ? 0 : 1;
    if (m_pDoc)
        m_pDoc->SetDisabled(m_bDisable);
    if (m_bDisable)
        m_activator.Minimize(window());
    emit Shown();
}

void CVantorelView::ShowDisabled()
{
    if (!m_pDoc)
        return;
    m_bDisable = m_pDoc->IsDisabled() ? 1 : 0;
    m_pDisable->setChecked(m_bDisable != 0);
    emit Shown();
}

std::string CVantorelView::BodyForDisplay(const std::string& strBody, size_t nWholeBytes)
{
    const size_t nShown = ShownBodyLength(strBody);
    if (nShown == strBody.size())
        return strBody;
    return strBody.substr(0, nShown) + "\r\n\r\n[Cut for display: the whole body is " +
           std::to_string(nWholeBytes) + " bytes]";
}

void CVantorelView::ShowBody()
{
    std::string strShown = BodyForDisplay(m_strBody, m_nBodyBytes);
    // The same text again would only cost a new layout and lose the reader's place.
    if (strShown == m_strBodyShown)
        return;
    m_pBody->setPlainText(ToQ(strShown));
    m_strBodyShown = std::move(strShown);
}

void CVantorelView::OnUrlResult()
{
    if (!m_bRefresh || !m_pDoc)
        return;
    // Asked before the outcome is read: once the document knows an outcome of its address, the
    // monitor holds that one or a newer one.
    const CWatchState watch = m_pDoc->GetWatchState();
    const bool bKnown = watch.m_lastOutcome.has_value();
    if (CUrlMonitor* pMonitor = m_pDoc->GetUrlMonitor())
    {
        // Normalised here, and only as far as the edit can show: the line ends of a whole
        // body of many megabytes would keep this thread for longer than a frame.
        // Only the beginning is copied, a few bytes beyond the limit, so that a line end or a
        // break cut apart at the end lies past the cut.
        // One outcome gives the texts and the judgement of the alerts.
        const std::shared_ptr<const CUrlOutcome> pOutcome = pMonitor->GetOutcome();
        std::string strBody;
        size_t nBodyBytes = 0;
        CFetchPhases phases;
        CUrlMonitor::FormatOutcome(*pOutcome, m_strUrl, strBody, m_strTime, m_strRetrievalTime,
                                   m_strStatus, m_strLength, m_strErrorText, m_strErrorCode, false,
                                   false, kBodyShownBytes + 8, &nBodyBytes, &phases);
        m_bUp = pOutcome->IsUp();
        m_strPhases = PhasesText(phases);
        m_nBodyBytes = nBodyBytes;
        // The page's bytes in its own charset; the length field keeps the bytes received.
        strBody = CBodyCharset::ToUtf8(
            strBody, CMediaType::Of(pOutcome->Result().m_strContentType).m_strCharset);
        // A saved password that could not be read: the requests go without credentials, and
        // the form says why until it is read or one is entered.
        const std::string& strNotice = watch.m_strPasswordNotice;
        if (!strNotice.empty())
            m_strErrorText = m_strErrorText.empty() ? strNotice : m_strErrorText + "; " + strNotice;
        strBody = Replace(Replace(strBody, "\r\n", "\n"), "\n", "\r\n");
        m_strBody = Replace(Replace(strBody, "<br>\r\n", "<br>"), "<br>", "<br>\r\n");
    }
    m_pDoc->GetTarget(m_strUrl, m_strUserName, m_strPassword);
    m_nCount = m_pDoc->GetSuccessCount();
    m_bDisable = m_pDoc->IsDisabled();
    m_strPingResults = m_pDoc->GetPingText();
    UpdateData(false);
    if (!m_pDoc->IsDisabled())
        RaiseAlerts(bKnown);
    emit Shown();
}

std::string CVantorelView::PhasesText(const CFetchPhases& phases)
{
    if (phases.Total() <= 0)
        return {};
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "lookup %.1f ms, connect %.1f ms, TLS %.1f ms, first byte %.1f ms, "
                  "transfer %.1f ms; total %.1f ms",
                  phases.m_dLookupMs, phases.m_dConnectMs, phases.m_dTlsMs, phases.m_dFirstByteMs,
                  phases.m_dTransferMs, phases.Total());
    return buffer;
}

bool CVantorelView::IsOtherWindowActive() const
{
    // None of ours is active while another program's window is.
    const QWidget* pActive = QApplication::activeWindow();
    if (!pActive)
        return false;
    if (QApplication::activeModalWidget())
        return true;
    return pActive != window();
}

void CVantorelView::RaiseAlerts(bool bKnown)
{
    const bool bSuccess = m_bUp;
    // A change: the first outcome since start or Send, or one whose IsUp differs from the one
    // before. Followed also while every outcome alerts, so that turning the switch off starts
    // from the state shown.
    bool bChange = false;
    if (bKnown)
    {
        bChange = !m_bLastUp || *m_bLastUp != bSuccess;
        m_bLastUp = bSuccess;
    }
    if (!bChange && !m_pDoc->GetDesktopSettings().m_bRepeatAlerts)
        return;
    const bool bFull = bSuccess ? m_pDoc->IsFullAlertOnSuccess() : m_pDoc->IsFullAlertOnError();
    // The user is already looking at another window of this program: the focus stays there.
    if (bFull && !IsOtherWindowActive())
        m_activator.Restore(window());
    const bool bSound = bSuccess ? m_pDoc->IsSoundAlertOnSuccess() : m_pDoc->IsSoundAlertOnError();
    if (bSound)
        m_sound.Play(bSuccess ? CSoundPlayer::SOUND_INFORMATION : CSoundPlayer::SOUND_WARNING);
}

void CVantorelView::OnPingResult()
{
    if (!m_pDoc || !m_bRefresh)
        return;
    m_strPingResults = m_pDoc->GetPingText();
    UpdateData(false);
    emit Shown();
}
