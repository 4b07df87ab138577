#pragma once

#include "ui/history/HistoryLoader.h"

#include <cstdint>
#include <functional>
#include <memory>

#include <QWidget>

class CHistoryChart;
class CHistorySource;
class CPostedCall;
class QComboBox;
class QLabel;
class QPushButton;
class CHistoryOutageModel;
class QTreeView;

// The history window: for a span the user picks, the chart of response times, the uptime, the
// failures, the median and 95th percentile of the total time, the outages, the certificate line
// and an export of the span as CSV. A window of its own, not modal; it deletes itself when
// closed. The rows are read and the CSV written off the user-interface thread (CHistoryLoader),
// which never waits for either.
// Thread contract: user-interface thread only.
class CHistoryWindow : public QWidget
{
    Q_OBJECT

public:
    enum ESpan
    {
        SPAN_HOUR,
        SPAN_DAY,
        SPAN_WEEK,
        SPAN_30_DAYS,
    };

    // pSource may be null: the window then says that no history is kept.
    explicit CHistoryWindow(std::shared_ptr<CHistorySource> pSource, QWidget* pParent = nullptr);
    ~CHistoryWindow() override;

    // The URL interval the gaps are measured by, asked for at each load (default: 60 s).
    void SetUrlIntervalSource(std::function<int32_t()> fnInterval);
    void SetUrlInterval(int32_t nSeconds);
    // The certificate line is marked with fewer days left than this (default 14).
    void SetCertificateWarningDays(int32_t nDays);
    // The present in ms since 1970 UTC (default: the system clock); for tests and screenshots.
    void SetClock(std::function<int64_t()> fnNowMs);

    void SetSpan(ESpan nSpan);
    ESpan Span() const;
    static int64_t SpanMs(ESpan nSpan);
    // Reads the chosen span again, up to the present.
    void Reload();
    bool IsLoading() const { return m_loader.IsLoading(); }
    // The span shown, null before the first one arrives.
    std::shared_ptr<const CHistoryLoader::CResult> Result() const { return m_pResult; }
    CHistoryChart* Chart() const { return m_pChart; }

    void OnExport();

    // "99.95 %", truncated so that 100.00 means no failure at all; "-" without covered time.
    static QString UptimeText(double dPercent);
    // "4.2 ms", "187 ms", "1.25 s"; "-" for a negative time.
    static QString MsText(double dMs);

signals:
    // A span's figures are on the window (its chart may not have been painted yet).
    void Loaded();

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    void OnResult(std::shared_ptr<const CHistoryLoader::CResult> pResult);
    void ShowFigures(const CHistoryLoader::CResult& result);
    void ShowCertificate(const CHistoryLoader::CResult& result);
    void ClearFigures();
    // Lets a large result go on a thread of its own: freeing a million rows is no work for the
    // user-interface thread.
    static void Release(std::shared_ptr<const CHistoryLoader::CResult> pResult);

    CHistoryLoader m_loader;
    std::shared_ptr<CPostedCall> m_pPosted; // for the export's completion
    std::shared_ptr<const CHistoryLoader::CResult> m_pResult;
    std::function<int32_t()> m_fnInterval;
    std::function<int64_t()> m_fnNowMs;
    int32_t m_nWarningDays = 14;
    bool m_bShownOnce = false;
    bool m_bExporting = false;

    QComboBox* m_pSpan = nullptr;
    QPushButton* m_pRefresh = nullptr;
    QPushButton* m_pExport = nullptr;
    QLabel* m_pStatus = nullptr;
    CHistoryChart* m_pChart = nullptr;
    QLabel* m_pUptime = nullptr;
    QLabel* m_pFailures = nullptr;
    QLabel* m_pMedian = nullptr;
    QLabel* m_pP95 = nullptr;
    QLabel* m_pCertificate = nullptr;
    QLabel* m_pOutagesTitle = nullptr;
    QTreeView* m_pOutages = nullptr;
    CHistoryOutageModel* m_pOutageModel = nullptr;
};
