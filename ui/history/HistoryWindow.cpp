#include "ui/history/HistoryWindow.h"

#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "history/HistorySource.h"
#include "history/HistoryStore.h"
#include "ui/PostedCall.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryOutageModel.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>

namespace
{
constexpr int64_t s_nHourMs = 60 * 60 * 1000;
constexpr int64_t s_nDayMs = 24 * s_nHourMs;
// Results with more rows than this are freed on a thread of their own.
constexpr size_t s_nReleaseApart = 20000;
// The live refresh: at most one read this often, and not sooner after an outcome than the
// store takes to write it.
constexpr int64_t s_nLivePeriodMs = 1000;
constexpr int s_nLiveSettleMs = 250;
// How often a read that still misses the newest outcome is tried again.
constexpr int s_nCatchUpTries = 3;
// Outage lists up to this long open with their reasons shown.
constexpr int s_nExpandedOutages = 200;

// The newest outcome time among the columns, 0 for none.
int64_t NewestMs(const std::vector<CHistoryColumn>& arrColumns)
{
    for (auto it = arrColumns.rbegin(); it != arrColumns.rend(); ++it)
        if (it->m_nState == CHistoryColumn::TAKEN)
            return it->m_nLastMs;
    return 0;
}

int64_t OldestMs(const std::vector<CHistoryColumn>& arrColumns)
{
    for (const CHistoryColumn& column : arrColumns)
        if (column.m_nState == CHistoryColumn::TAKEN)
            return column.m_nFirstMs;
    return 0;
}

QString DayTime(int64_t nMs)
{
    return QDateTime::fromMSecsSinceEpoch(nMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QLabel* Value(QWidget* pParent, const char* pszName)
{
    auto* pLabel = new QLabel(QStringLiteral("-"), pParent);
    pLabel->setObjectName(QString::fromLatin1(pszName));
    pLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = pLabel->font();
    font.setBold(true);
    pLabel->setFont(font);
    return pLabel;
}
} // namespace

CHistoryWindow::CHistoryWindow(std::shared_ptr<CHistorySource> pSource, QWidget* pParent)
    : QWidget(pParent, Qt::Window),
      m_loader(this, pSource,
               [this](std::shared_ptr<const CHistoryLoader::CResult> pResult)
               { OnResult(std::move(pResult)); }),
      m_zoomLoader(this, pSource,
                   [this](std::shared_ptr<const CHistoryLoader::CResult> pResult)
                   { OnZoomResult(std::move(pResult)); }),
      m_pSource(pSource), m_pPosted(CPostedCall::Create(this)),
      m_fnInterval([] { return int32_t(60); }),
      m_fnNowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QStringLiteral("Vantorel History"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* pLayout = new QVBoxLayout(this);
    auto* pBar = new QHBoxLayout();
    auto* pAddressLabel = new QLabel(QStringLiteral("&Address:"), this);
    m_pAddress = new QComboBox(this);
    m_pAddress->setObjectName(QStringLiteral("address"));
    // A long address neither widens the window nor hides the other controls.
    m_pAddress->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pAddress->setMinimumContentsLength(16);
    m_pAddress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pAddressLabel->setBuddy(m_pAddress);
    pBar->addWidget(pAddressLabel);
    pBar->addWidget(m_pAddress, 1);
    auto* pSpanLabel = new QLabel(QStringLiteral("&Span:"), this);
    m_pSpan = new QComboBox(this);
    m_pSpan->setObjectName(QStringLiteral("span"));
    m_pSpan->addItems({QStringLiteral("Last hour"), QStringLiteral("Last day"),
                       QStringLiteral("Last week"), QStringLiteral("Last 30 days")});
    m_pSpan->setCurrentIndex(SPAN_DAY);
    pSpanLabel->setBuddy(m_pSpan);
    m_pRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
    m_pRefresh->setObjectName(QStringLiteral("refresh"));
    m_pExport = new QPushButton(QStringLiteral("&Export CSV..."), this);
    m_pExport->setObjectName(QStringLiteral("export"));
    m_pExport->setEnabled(false);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    // On a line of its own, wrapped at its spaces: an export's path is shown whole. A word
    // longer than the window (a folder's name in a reason) is cut rather than widening it;
    // the tooltip and the chart hold it whole.
    m_pStatus->setWordWrap(true);
    m_pStatus->setMinimumWidth(1);
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pBar->addWidget(pSpanLabel);
    pBar->addWidget(m_pSpan);
    pBar->addWidget(m_pRefresh);
    pBar->addWidget(m_pExport);
    pLayout->addLayout(pBar);
    pLayout->addWidget(m_pStatus);

    auto* pCoveredBar = new QHBoxLayout();
    m_pCovered = new QLabel(this);
    m_pCovered->setObjectName(QStringLiteral("covered"));
    m_pCovered->setWordWrap(true);
    m_pCovered->setMinimumWidth(1);
    m_pCovered->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pWholeSpan = new QPushButton(QStringLiteral("&Whole span"), this);
    m_pWholeSpan->setObjectName(QStringLiteral("wholeSpan"));
    m_pWholeSpan->setVisible(false);
    pCoveredBar->addWidget(m_pCovered, 1);
    pCoveredBar->addWidget(m_pWholeSpan);
    pLayout->addLayout(pCoveredBar);

    m_pChart = new CHistoryChart(this);
    pLayout->addWidget(m_pChart, 3);

    auto* pFigures = new QGridLayout();
    m_pUptime = Value(this, "uptime");
    m_pFailures = Value(this, "failures");
    m_pMedian = Value(this, "median");
    m_pP95 = Value(this, "p95");
    const std::pair<const char*, QLabel*> figures[] = {{"Uptime:", m_pUptime},
                                                       {"Failures:", m_pFailures},
                                                       {"Median:", m_pMedian},
                                                       {"95th percentile:", m_pP95}};
    int nColumn = 0;
    for (const auto& [pszCaption, pValue] : figures)
    {
        pFigures->addWidget(new QLabel(QString::fromLatin1(pszCaption), this), 0, nColumn++);
        pFigures->addWidget(pValue, 0, nColumn++);
        pFigures->setColumnStretch(nColumn - 1, 1);
    }
    pLayout->addLayout(pFigures);
    m_pCertificate = new QLabel(this);
    m_pCertificate->setObjectName(QStringLiteral("certificate"));
    m_pCertificate->setVisible(false);
    pLayout->addWidget(m_pCertificate);

    m_pOutagesTitle = new QLabel(QStringLiteral("Outages:"), this);
    m_pOutagesTitle->setObjectName(QStringLiteral("outagesTitle"));
    pLayout->addWidget(m_pOutagesTitle);
    m_pOutages = new QTreeView(this);
    m_pOutages->setObjectName(QStringLiteral("outages"));
    m_pOutages->setRootIsDecorated(false);
    m_pOutages->setUniformRowHeights(true);
    m_pOutages->setAlternatingRowColors(true);
    m_pOutageModel = new CHistoryOutageModel(m_pOutages);
    m_pOutages->setModel(m_pOutageModel);
    // Each column as wide as its texts (the view measures the rows on the screen only); a
    // reason wider than the view scrolls rather than being cut.
    m_pOutages->header()->setStretchLastSection(false);
    m_pOutages->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pOutages->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pLayout->addWidget(m_pOutages, 1);
    connect(m_pOutages->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current)
            {
                if (current.isValid())
                    ZoomToOutage(current.parent().isValid() ? current.parent().row()
                                                            : current.row());
            });
    connect(m_pWholeSpan, &QPushButton::clicked, this, &CHistoryWindow::ShowWholeSpan);
    connect(m_pAddress, &QComboBox::activated, this,
            [this](int nIndex) { SetUrl(m_pAddress->itemData(nIndex).toString().toStdString()); });

    m_live.setObjectName(QStringLiteral("liveTimer"));
    m_live.setSingleShot(true);
    connect(&m_live, &QTimer::timeout, this, &CHistoryWindow::OnLiveTimer);
    m_widthRead.setSingleShot(true);
    m_widthRead.setInterval(250);
    connect(m_pChart, &CHistoryChart::PlotWidthChanged, this,
            [this](int nColumns)
            {
                const CHistoryLoader::CResult* pShown =
                    m_pZoomResult ? m_pZoomResult.get() : m_pResult.get();
                if (pShown && nColumns > pShown->m_request.m_nColumns)
                    m_widthRead.start();
            });
    connect(&m_widthRead, &QTimer::timeout, this,
            [this]
            {
                if (m_loader.IsLoading())
                    return;
                Request(true);
                if (m_zoom && !m_zoom->m_bLive)
                    RequestZoom();
            });
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_pOutageModel->SetNow(m_fnNowMs()); });

    // Before the first show the span is only chosen; showing reads it.
    connect(m_pSpan, &QComboBox::currentIndexChanged, this,
            [this]
            {
                m_nFitFromMs = 0;
                DropZoom();
                if (m_bShownOnce)
                    Reload();
            });
    connect(m_pRefresh, &QPushButton::clicked, this, &CHistoryWindow::Reload);
    connect(m_pExport, &QPushButton::clicked, this, &CHistoryWindow::OnExport);
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this,
            &QWidget::close);
    // Wide enough for the outages' columns with a reason in full; FitToScreen bounds it.
    resize(860, 560);
}

CHistoryWindow::~CHistoryWindow()
{
    if (m_pDoc)
        m_pDoc->DetachWatcher(this);
    m_pPosted->Detach();
    m_pChart->SetMessage(QString());
    Release(std::move(m_pZoomResult));
    m_pOutageModel->SetResult(nullptr);
    Release(std::move(m_pResult));
}

void CHistoryWindow::SetUrlIntervalSource(std::function<int32_t()> fnInterval)
{
    m_fnInterval = std::move(fnInterval);
}

void CHistoryWindow::SetUrlInterval(int32_t nSeconds)
{
    m_fnInterval = [nSeconds] { return nSeconds; };
}

void CHistoryWindow::SetCertificateWarningDays(int32_t nDays)
{
    m_nWarningDays = nDays;
    if (m_pResult)
        ShowCertificate(*m_pResult);
}

void CHistoryWindow::SetClock(std::function<int64_t()> fnNowMs)
{
    m_fnNowMs = std::move(fnNowMs);
}

void CHistoryWindow::SetSpan(ESpan nSpan)
{
    m_pSpan->setCurrentIndex(int(nSpan));
}

CHistoryWindow::ESpan CHistoryWindow::Span() const
{
    return ESpan(std::clamp(m_pSpan->currentIndex(), 0, int(SPAN_30_DAYS)));
}

int64_t CHistoryWindow::SpanMs(ESpan nSpan)
{
    switch (nSpan)
    {
    case SPAN_HOUR:
        return s_nHourMs;
    case SPAN_DAY:
        return s_nDayMs;
    case SPAN_WEEK:
        return 7 * s_nDayMs;
    default:
        return 30 * s_nDayMs;
    }
}

void CHistoryWindow::Watch(CVantorelDoc* pDoc)
{
    if (m_pDoc)
        m_pDoc->DetachWatcher(this);
    m_pDoc = pDoc;
    if (m_pDoc)
    {
        // Seen before attaching, so that the state it posts at once is no new outcome.
        const CWatchState state = m_pDoc->GetWatchState();
        m_lastOutcome = state.m_lastOutcome;
        OnWatchState(state);
        m_pDoc->AttachWatcher(this);
    }
}

void CHistoryWindow::PostToView(uint32_t nMessage)
{
    // One still waiting reads the newest state when it is taken.
    if (nMessage != WM_WATCH_STATE || m_bWatchPending.exchange(true))
        return;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(nMessage)));
}

bool CHistoryWindow::event(QEvent* pEvent)
{
    if (uint32_t(pEvent->type()) == WM_WATCH_STATE)
    {
        // Cleared before the state is read: a change meanwhile posts again.
        m_bWatchPending.store(false);
        if (m_pDoc)
            OnWatchState(m_pDoc->GetWatchState());
        return true;
    }
    return QWidget::event(pEvent);
}

void CHistoryWindow::OnWatchState(const CWatchState& state)
{
    // The address as the rows keep it: "host/x" typed is "http://host/x" there.
    std::string strAddress = CHistoryStore::AddressOf(state.m_strUrl);
    if (strAddress.empty())
        strAddress = state.m_strUrl;
    if (strAddress != m_strWatchedUrl)
    {
        // Showing the address watched (or none yet): it follows when another one is watched.
        const bool bFollowing = m_strUrl.empty() || m_strUrl == m_strWatchedUrl;
        m_strWatchedUrl = strAddress;
        if (bFollowing && !m_strWatchedUrl.empty())
        {
            SetUrl(m_strWatchedUrl);
            m_lastOutcome = state.m_lastOutcome;
            return;
        }
        ShowAddress();
    }
    if (state.m_lastOutcome == m_lastOutcome)
        return;
    m_lastOutcome = state.m_lastOutcome;
    if (state.m_lastOutcome && strAddress == m_strUrl)
        OnNewOutcome();
}

void CHistoryWindow::SetUrl(const std::string& strUrl)
{
    if (strUrl == m_strUrl)
        return;
    m_strUrl = strUrl;
    m_nFitFromMs = 0;
    DropZoom();
    ShowAddress();
    if (m_bShownOnce)
        Reload();
}

void CHistoryWindow::ShowAddress()
{
    const QString strUrl = QString::fromStdString(m_strUrl);
    setWindowTitle(m_strUrl.empty() ? QStringLiteral("Vantorel History")
                                    : QStringLiteral("Vantorel History - %1").arg(strUrl));
    // The address watched first, then the others the file holds, newest first.
    std::vector<std::string> arrUrls;
    for (const std::string& strOne : {m_strWatchedUrl, m_strUrl})
        if (!strOne.empty() && std::find(arrUrls.begin(), arrUrls.end(), strOne) == arrUrls.end())
            arrUrls.push_back(strOne);
    if (m_pResult)
        for (const std::string& strOne : m_pResult->m_arrUrls)
            if (!strOne.empty() &&
                std::find(arrUrls.begin(), arrUrls.end(), strOne) == arrUrls.end())
                arrUrls.push_back(strOne);
    const QSignalBlocker blocker(m_pAddress);
    m_pAddress->clear();
    for (const std::string& strOne : arrUrls)
    {
        const QString strItem = QString::fromStdString(strOne);
        m_pAddress->addItem(strOne == m_strWatchedUrl ? QStringLiteral("%1 (watched)").arg(strItem)
                                                      : strItem,
                            strItem);
    }
    m_pAddress->setCurrentIndex(m_pAddress->findData(strUrl));
    m_pAddress->setEnabled(arrUrls.size() > 1);

    // The line above the chart: whose history, over which stretch.
    QString strLine = m_strUrl.empty() ? QStringLiteral("No address yet") : strUrl;
    const CHistoryLoader::CResult* pShown = m_pZoomResult ? m_pZoomResult.get() : m_pResult.get();
    if (pShown)
    {
        strLine +=
            QStringLiteral(": %1 to %2")
                .arg(DayTime(pShown->m_request.m_nFromMs), DayTime(pShown->m_request.m_nToMs));
        if (m_zoom)
            strLine += QStringLiteral(", zoomed to an outage");
        else if (m_nFitFromMs > 0)
            strLine += QStringLiteral(", all the history there is");
    }
    m_pCovered->setText(strLine);
    m_pWholeSpan->setVisible(m_zoom.has_value());
}

void CHistoryWindow::showEvent(QShowEvent* pEvent)
{
    if (!m_bShownOnce)
        FitToScreen();
    QWidget::showEvent(pEvent);
    if (!m_bShownOnce)
    {
        m_bShownOnce = true;
        ShowAddress();
        Reload();
    }
}

void CHistoryWindow::FitToScreen()
{
    const QScreen* pScreen = screen();
    if (!pScreen)
        return;
    // Centred on the main window when there is one.
    QPoint at = pos();
    if (const QWidget* pParent = parentWidget())
        at = pParent->frameGeometry().center() - QPoint(width() / 2, height() / 2);
    const QRect placed = Placement(at, size(), minimumSizeHint(), pScreen->availableGeometry());
    resize(placed.size());
    move(placed.topLeft());
}

QRect CHistoryWindow::Placement(QPoint wantedAt, QSize wanted, QSize minimum,
                                const QRect& available)
{
    // The frame is not known before the window is mapped: room for a title bar and borders.
    const QSize frame(16, 48);
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    const QSize size = wanted.boundedTo(room).expandedTo(minimum.boundedTo(room));
    const int x = std::clamp(
        wantedAt.x(), available.left(),
        std::max(available.left(), available.right() + 1 - frame.width() - size.width()));
    const int y = std::clamp(
        wantedAt.y(), available.top(),
        std::max(available.top(), available.bottom() + 1 - frame.height() - size.height()));
    return QRect(QPoint(x, y), size);
}

void CHistoryWindow::Reload()
{
    Request(false);
}

void CHistoryWindow::Request(bool bQuiet)
{
    CHistoryLoader::CRequest request;
    request.m_nToMs = m_fnNowMs();
    request.m_nFromMs = request.m_nToMs - SpanMs(Span());
    if (m_nFitFromMs > request.m_nFromMs)
        request.m_nFromMs = m_nFitFromMs;
    request.m_nUrlIntervalS = m_fnInterval();
    request.m_strUrl = m_strUrl;
    request.m_nColumns = std::max(m_pChart->PlotRect().width(), 1);
    m_nLastReadMs = request.m_nToMs;
    m_bStale = false;
    m_loader.Request(request);
    if (m_zoom && m_zoom->m_bLive)
        RequestZoom();
    if (!bQuiet && m_loader.IsLoading())
    {
        // The figures of another span must not stand beside the new one.
        ClearFigures();
        m_pStatus->setText(QStringLiteral("Loading..."));
        m_pChart->SetMessage(QStringLiteral("Loading..."));
    }
}

void CHistoryWindow::OnNewOutcome()
{
    m_bStale = true;
    m_nCatchUp = 0;
    if (m_bShownOnce && !m_live.isActive())
        m_live.start(s_nLiveSettleMs);
}

void CHistoryWindow::OnLiveTimer()
{
    // A read in flight asks again when it is handed back.
    if (!m_bStale || m_loader.IsLoading())
        return;
    const int64_t nSinceMs = m_fnNowMs() - m_nLastReadMs;
    if (nSinceMs >= 0 && nSinceMs < s_nLivePeriodMs)
    {
        m_live.start(int(std::max<int64_t>(s_nLivePeriodMs - nSinceMs, s_nLiveSettleMs)));
        return;
    }
    Request(true);
}

void CHistoryWindow::ClearFigures()
{
    m_pOutageModel->SetResult(nullptr);
    m_pChart->SetMessage(QString());
    m_tick.stop();
    Release(std::move(m_pResult));
    for (QLabel* pLabel : {m_pUptime, m_pFailures, m_pMedian, m_pP95})
        pLabel->setText(QStringLiteral("-"));
    m_pCertificate->clear();
    m_pCertificate->setVisible(false);
    m_pOutagesTitle->setText(QStringLiteral("Outages:"));
    m_pExport->setEnabled(false);
}

void CHistoryWindow::OnResult(std::shared_ptr<const CHistoryLoader::CResult> pResult)
{
    if (!pResult->m_strError.empty())
    {
        ClearFigures();
        const QString strText = QStringLiteral("Could not read the history: %1")
                                    .arg(QString::fromStdString(pResult->m_strError));
        m_pStatus->setText(strText);
        m_pStatus->setToolTip(strText);
        m_pChart->SetMessage(strText);
        emit Loaded();
        return;
    }
    // Nothing watched: the loader read the address written last.
    if (m_strUrl.empty() && !pResult->m_request.m_strUrl.empty())
    {
        m_strUrl = pResult->m_request.m_strUrl;
        ShowAddress();
    }
    // Less history than the span: the chart fits what there is, with a margin before it; not
    // while the history is still being summarised, as most of it may not show yet.
    const CHistoryLoader::CRequest& request = pResult->m_request;
    if (m_nFitFromMs == 0 && !pResult->m_bPartial)
    {
        const int64_t nOldestMs = OldestMs(pResult->m_arrFine);
        const int64_t nSpanMs = request.m_nToMs - request.m_nFromMs;
        if (nOldestMs > request.m_nFromMs + nSpanMs / 10)
        {
            m_nFitFromMs =
                std::max(request.m_nFromMs,
                         nOldestMs - std::max<int64_t>((request.m_nToMs - nOldestMs) / 20, 60000));
            Request(m_pResult != nullptr);
            return;
        }
        // Without any outcome yet, the first ones to come are looked at again.
        if (nOldestMs != 0)
            m_nFitFromMs = -1;
    }
    // A live read that missed the newest outcome (still on its way to the file) goes again.
    if (m_lastOutcome && m_lastOutcome->m_nTimeStamp * 1000 > NewestMs(pResult->m_arrFine) &&
        m_nCatchUp < s_nCatchUpTries && request.m_strUrl == m_strWatchedUrl)
    {
        ++m_nCatchUp;
        m_bStale = true;
    }
    std::shared_ptr<const CHistoryLoader::CResult> pOld = std::move(m_pResult);
    m_pResult = std::move(pResult);
    ShowFigures(*m_pResult);
    // Once nothing on the window refers to it any more.
    Release(std::move(pOld));
    ShowAddress();
    // A partial span is read again until the whole of it shows.
    if (m_pResult->m_bPartial)
        m_bStale = true;
    if (m_bStale && !m_live.isActive())
        m_live.start(m_pResult->m_bPartial ? 1000 : s_nLiveSettleMs);
    emit Loaded();
}

void CHistoryWindow::ZoomToOutage(int nRow)
{
    if (!m_pResult || nRow < 0 || size_t(nRow) >= m_pResult->m_summary.m_arrOutages.size())
        return;
    const auto& outages = m_pResult->m_summary.m_arrOutages;
    const CHistorySummary::COutage& outage = outages[outages.size() - 1 - size_t(nRow)];
    const int64_t nLengthMs = std::max<int64_t>(outage.LengthMs(), 1000);
    // The outage in the middle half, and at least a few intervals either side.
    const int64_t nMarginMs =
        std::max<int64_t>(nLengthMs / 2, 3 * int64_t(m_pResult->m_request.m_nUrlIntervalS) * 1000);
    CZoom zoom;
    zoom.m_bLive = outage.m_bOngoing;
    zoom.m_nFromMs = std::max(outage.m_nStartMs - nMarginMs, m_pResult->m_request.m_nFromMs);
    zoom.m_nToMs = std::min(outage.m_nEndMs + nMarginMs, m_pResult->m_request.m_nToMs);
    m_zoom = zoom;
    RequestZoom();
    ShowAddress();
}

void CHistoryWindow::RequestZoom()
{
    if (!m_zoom || !m_pResult)
        return;
    CHistoryLoader::CRequest request = m_pResult->m_request;
    request.m_nFromMs = m_zoom->m_nFromMs;
    request.m_nToMs = m_zoom->m_bLive ? std::max(m_fnNowMs(), m_zoom->m_nToMs) : m_zoom->m_nToMs;
    request.m_nColumns = std::max(m_pChart->PlotRect().width(), 1);
    m_zoomLoader.Request(request);
}

void CHistoryWindow::OnZoomResult(std::shared_ptr<const CHistoryLoader::CResult> pResult)
{
    if (!m_zoom)
    {
        Release(std::move(pResult));
        return;
    }
    if (!pResult->m_strError.empty())
    {
        m_pChart->SetMessage(QStringLiteral("Could not read the history: %1")
                                 .arg(QString::fromStdString(pResult->m_strError)));
        return;
    }
    std::shared_ptr<const CHistoryLoader::CResult> pOld = std::move(m_pZoomResult);
    m_pZoomResult = std::move(pResult);
    m_pChart->SetResult(m_pZoomResult);
    Release(std::move(pOld));
    ShowAddress();
}

void CHistoryWindow::ShowWholeSpan()
{
    DropZoom();
    if (m_pResult)
        m_pChart->SetResult(m_pResult);
    ShowAddress();
}

void CHistoryWindow::DropZoom()
{
    m_zoom.reset();
    {
        const QSignalBlocker blocker(m_pOutages->selectionModel());
        m_pOutages->selectionModel()->clear();
    }
    // The chart lets the zoomed span go first, so that a large one is freed apart.
    if (m_pZoomResult && m_pResult)
        m_pChart->SetResult(m_pResult);
    Release(std::move(m_pZoomResult));
}

void CHistoryWindow::ShowFigures(const CHistoryLoader::CResult& result)
{
    const CHistorySummary& summary = result.m_summary;
    if (!m_zoom)
        m_pChart->SetResult(m_pResult);
    m_pStatus->setText(result.m_bPartial
                           ? QStringLiteral("%L1 outcomes so far: older history is still being "
                                            "summarised")
                                 .arg(summary.m_nRecords)
                           : QStringLiteral("%L1 outcomes").arg(summary.m_nRecords));
    m_pStatus->setToolTip(QString());
    m_pUptime->setText(UptimeText(summary.UptimePercent()));
    m_pFailures->setText(QStringLiteral("%L1").arg(summary.m_nFailures));
    m_pMedian->setText(MsText(summary.m_dMedianMs));
    m_pP95->setText(MsText(summary.m_dP95Ms));
    ShowCertificate(result);

    // A live read with the same outages keeps the list as it is (selection, scroll, open rows);
    // a new outage moves the selected one down, newest first.
    int nSelected = -1;
    if (const QModelIndex current = m_pOutages->currentIndex(); current.isValid())
        nSelected = current.parent().isValid() ? current.parent().row() : current.row();
    const int nBefore = m_pOutageModel->rowCount();
    const QSignalBlocker blocker(m_pOutages->selectionModel());
    if (m_pOutageModel->SetResult(m_pResult))
    {
        const int nRow = nSelected + m_pOutageModel->rowCount() - nBefore;
        if (nSelected >= 0 && m_zoom && nRow >= 0 && nRow < m_pOutageModel->rowCount())
            m_pOutages->setCurrentIndex(m_pOutageModel->index(nRow, 0));
        if (summary.m_arrOutages.size() <= size_t(s_nExpandedOutages))
            m_pOutages->expandAll();
    }
    m_pOutageModel->SetNow(m_fnNowMs());
    if (!summary.m_arrOutages.empty() && summary.m_arrOutages.back().m_bOngoing)
        m_tick.start();
    else
        m_tick.stop();
    const auto nOutages = qlonglong(summary.m_arrOutages.size());
    m_pOutagesTitle->setText(nOutages ? QStringLiteral("Outages: %L1").arg(nOutages)
                                      : QStringLiteral("Outages: none"));
    m_pExport->setEnabled(!m_bExporting);
}

void CHistoryWindow::ShowCertificate(const CHistoryLoader::CResult& result)
{
    const int64_t nExpiry = result.m_summary.m_nCertExpiry;
    if (nExpiry == 0)
    {
        m_pCertificate->clear();
        m_pCertificate->setVisible(false);
        m_pCertificate->setProperty("warning", false);
        return;
    }
    const int64_t nDays = CHistorySummary::DaysLeft(nExpiry, result.m_request.m_nToMs);
    const QString strEnd =
        QDateTime::fromSecsSinceEpoch(nExpiry).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const bool bWarning = nDays < m_nWarningDays;
    QString strText;
    if (nDays < 0)
        strText = QStringLiteral("Certificate: expired on %1").arg(strEnd);
    else
        strText = QStringLiteral("Certificate: %1 %2 left (ends %3)")
                      .arg(nDays)
                      .arg(nDays == 1 ? QStringLiteral("day") : QStringLiteral("days"))
                      .arg(strEnd);
    if (bWarning)
        strText = QStringLiteral("\u26a0 ") + strText;
    m_pCertificate->setText(strText);
    m_pCertificate->setProperty("warning", bWarning);
    QFont font = m_pCertificate->font();
    font.setBold(bWarning);
    m_pCertificate->setFont(font);
    QPalette pal = palette();
    if (bWarning)
        pal.setColor(QPalette::WindowText, CHistoryChart::FailureColor());
    m_pCertificate->setPalette(pal);
    m_pCertificate->setVisible(true);
}

void CHistoryWindow::OnExport()
{
    if (!m_pResult || m_bExporting)
        return;
    const QString strSuggested =
        QDir::home().filePath(QStringLiteral("vantorel-history-%1.csv")
                                  .arg(QDateTime::fromMSecsSinceEpoch(m_pResult->m_request.m_nToMs)
                                           .toString(QStringLiteral("yyyyMMdd-HHmm"))));
    const QString strPath = CDialogRunner::SaveFileName(
        this, QStringLiteral("Export History"), strSuggested, QStringLiteral("CSV files (*.csv)"));
    if (strPath.isEmpty() || !m_pResult)
        return;
    m_bExporting = true;
    m_pExport->setEnabled(false);
    m_pStatus->setText(QStringLiteral("Exporting..."));
    // The thread reads the span's rows itself (the result may hold none of them); the reply is
    // dropped if the window has gone meanwhile.
    try
    {
        std::thread(
            [pSource = m_pSource, request = m_pResult->m_request, pPosted = m_pPosted,
             strPath = QFile::encodeName(strPath).toStdString(), this]
            {
                std::string strError = "no history is kept";
                int64_t nWritten = 0;
                const bool bDone = pSource && CHistoryLoader::ExportCsv(*pSource, request, strPath,
                                                                        nWritten, strError);
                const auto nRows = qlonglong(nWritten);
                pPosted->Post(
                    [this, bDone, nRows, strError, strPath]
                    {
                        m_bExporting = false;
                        m_pExport->setEnabled(m_pResult != nullptr);
                        if (bDone)
                        {
                            m_pStatus->setText(QStringLiteral("Exported %L1 outcomes to %2")
                                                   .arg(nRows)
                                                   .arg(QFile::decodeName(strPath.c_str())));
                            return;
                        }
                        m_pStatus->clear();
                        CDialogRunner::Message(this, QString::fromStdString(strError));
                    });
            })
            .detach();
    }
    catch (const std::system_error& e)
    {
        m_bExporting = false;
        m_pExport->setEnabled(true);
        m_pStatus->clear();
        CDialogRunner::Message(this, QString::fromLocal8Bit(e.what()));
    }
}

void CHistoryWindow::Release(std::shared_ptr<const CHistoryLoader::CResult> pResult)
{
    if (pResult && pResult.use_count() == 1 && pResult->m_arrRecords.size() > s_nReleaseApart)
        std::thread([pLast = std::move(pResult)]() mutable { pLast.reset(); }).detach();
}

QString CHistoryWindow::UptimeText(double dPercent)
{
    if (dPercent < 0)
        return QStringLiteral("-");
    return QStringLiteral("%1 %").arg(std::floor(dPercent * 100) / 100, 0, 'f', 2);
}

QString CHistoryWindow::MsText(double dMs)
{
    if (dMs < 0)
        return QStringLiteral("-");
    if (dMs < 10)
        return QStringLiteral("%1 ms").arg(dMs, 0, 'f', 1);
    if (dMs < 1000)
        return QStringLiteral("%1 ms").arg(dMs, 0, 'f', 0);
    return QStringLiteral("%1 s").arg(dMs / 1000, 0, 'f', 2);
}
