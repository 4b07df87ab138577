#include "ui/history/HistoryWindow.h"

#include "history/HistoryCsv.h"
#include "history/HistorySource.h"
#include "ui/PostedCall.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryOutageModel.h"

#include <cmath>
#include <system_error>
#include <thread>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>
#include <QVBoxLayout>

namespace
{
constexpr int64_t s_nHourMs = 60 * 60 * 1000;
constexpr int64_t s_nDayMs = 24 * s_nHourMs;
// Results with more rows than this are freed on a thread of their own.
constexpr size_t s_nReleaseApart = 20000;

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
      m_loader(this, std::move(pSource),
               [this](std::shared_ptr<const CHistoryLoader::CResult> pResult)
               { OnResult(std::move(pResult)); }),
      m_pPosted(CPostedCall::Create(this)), m_fnInterval([] { return int32_t(60); }),
      m_fnNowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QStringLiteral("Vantorel History"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* pLayout = new QVBoxLayout(this);
    auto* pBar = new QHBoxLayout();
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
    // A long reason (a folder's name) is cut off here rather than widening the window; the
    // tooltip and the chart hold it whole.
    m_pStatus->setMinimumWidth(1);
    pBar->addWidget(pSpanLabel);
    pBar->addWidget(m_pSpan);
    pBar->addWidget(m_pRefresh);
    pBar->addWidget(m_pExport);
    pBar->addStretch(1);
    pBar->addWidget(m_pStatus);
    pLayout->addLayout(pBar);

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
    // Widths from the texts' form, not from measuring every row.
    const QFontMetrics metrics = m_pOutages->fontMetrics();
    const int nTime = metrics.horizontalAdvance(QStringLiteral("2026-12-22 20:02:15")) + 16;
    m_pOutages->setColumnWidth(CHistoryOutageModel::COLUMN_START, nTime);
    m_pOutages->setColumnWidth(CHistoryOutageModel::COLUMN_END, nTime);
    m_pOutages->setColumnWidth(CHistoryOutageModel::COLUMN_LENGTH,
                               metrics.horizontalAdvance(QStringLiteral("23 min 59 s")) + 16);
    m_pOutages->header()->setStretchLastSection(true);
    pLayout->addWidget(m_pOutages, 1);

    // Before the first show the span is only chosen; showing reads it.
    connect(m_pSpan, &QComboBox::currentIndexChanged, this,
            [this]
            {
                if (m_bShownOnce)
                    Reload();
            });
    connect(m_pRefresh, &QPushButton::clicked, this, &CHistoryWindow::Reload);
    connect(m_pExport, &QPushButton::clicked, this, &CHistoryWindow::OnExport);
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this,
            &QWidget::close);
    resize(780, 560);
}

CHistoryWindow::~CHistoryWindow()
{
    m_pPosted->Detach();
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

void CHistoryWindow::showEvent(QShowEvent* pEvent)
{
    QWidget::showEvent(pEvent);
    if (!m_bShownOnce)
    {
        m_bShownOnce = true;
        Reload();
    }
}

void CHistoryWindow::Reload()
{
    CHistoryLoader::CRequest request;
    request.m_nToMs = m_fnNowMs();
    request.m_nFromMs = request.m_nToMs - SpanMs(Span());
    request.m_nUrlIntervalS = m_fnInterval();
    m_loader.Request(request);
    if (m_loader.IsLoading())
    {
        // The figures of another span must not stand beside the new one.
        ClearFigures();
        m_pStatus->setText(QStringLiteral("Loading..."));
        m_pChart->SetMessage(QStringLiteral("Loading..."));
    }
}

void CHistoryWindow::ClearFigures()
{
    m_pOutageModel->SetResult(nullptr);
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
    std::shared_ptr<const CHistoryLoader::CResult> pOld = std::move(m_pResult);
    m_pResult = std::move(pResult);
    ShowFigures(*m_pResult);
    // Once nothing on the window refers to it any more.
    Release(std::move(pOld));
    emit Loaded();
}

void CHistoryWindow::ShowFigures(const CHistoryLoader::CResult& result)
{
    const CHistorySummary& summary = result.m_summary;
    const CHistoryLoader::CRequest& request = result.m_request;
    m_pChart->SetSpan(result.m_arrFine, request.m_nFromMs, request.m_nToMs,
                      request.m_nUrlIntervalS);
    m_pStatus->setText(QStringLiteral("%L1 outcomes").arg(summary.m_nRecords));
    m_pStatus->setToolTip(QString());
    m_pUptime->setText(UptimeText(summary.UptimePercent()));
    m_pFailures->setText(QStringLiteral("%L1").arg(summary.m_nFailures));
    m_pMedian->setText(MsText(summary.m_dMedianMs));
    m_pP95->setText(MsText(summary.m_dP95Ms));
    ShowCertificate(result);

    m_pOutageModel->SetResult(m_pResult);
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
    // The rows are shared and never change, so the thread reads them without a lock; the reply
    // is dropped if the window has gone meanwhile.
    try
    {
        std::thread(
            [pResult = m_pResult, pPosted = m_pPosted,
             strPath = QFile::encodeName(strPath).toStdString(), this]
            {
                std::string strError;
                const bool bDone = CHistoryCsv::Write(strPath, pResult->m_arrRecords, strError);
                const auto nRows = qlonglong(pResult->m_arrRecords.size());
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
