#pragma once

#include "core/DocumentView.h"
#include "core/WatchState.h"
#include "ui/history/HistoryLoader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QTimer>
#include <QWidget>

class CHistoryChart;
class CHistorySource;
class CPostedCall;
class CVantorelDoc;
class QComboBox;
class QLabel;
class QPushButton;
class CHistoryOutageModel;
class QTreeView;

// The history window: for an address and a span the user picks, the chart of response times,
// the uptime, the failures, the median and 95th percentile of the total time, the outages, the
// certificate line and an export of the span as CSV. It opens on the address being watched and
// follows its new outcomes while open, reading the span again at most once a second. Selecting
// an outage zooms the chart to it. A window of its own, not modal, that opens within the
// screen's available area; it deletes itself when closed. The rows are read and the CSV written
// off the user-interface thread (CHistoryLoader), which never waits for either.
// Thread contract: user-interface thread only, except PostToView, which any thread may call
// (the document, with its lock held): it posts a QEvent unless one is still pending.
class CHistoryWindow : public QWidget, public CDocumentView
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
    // It also paces the live refresh: at most one read a second by this clock.
    void SetClock(std::function<int64_t()> fnNowMs);

    // Follows the document's watch state (the address watched, its new outcomes) until the
    // window goes; the document must outlive the window.
    void Watch(CVantorelDoc* pDoc);
    void PostToView(uint32_t nMessage) override;
    // A watch state as the document gives it: opens on its address when none was chosen and
    // follows it to another while showing it; a new outcome of the address shown has the span
    // read again (paced).
    void OnWatchState(const CWatchState& state);

    // The address shown ("" until one is known), and choosing another one, which reads it.
    const std::string& Url() const { return m_strUrl; }
    void SetUrl(const std::string& strUrl);

    // Zooms the chart to an outage of the span shown, newest first; back to the whole span.
    void ZoomToOutage(int nRow);
    void ShowWholeSpan();
    bool IsZoomed() const { return m_zoom.has_value(); }

    void SetSpan(ESpan nSpan);
    ESpan Span() const;
    static int64_t SpanMs(ESpan nSpan);
    // Reads the chosen span again, up to the present.
    void Reload();
    bool IsLoading() const { return m_loader.IsLoading(); }
    // The span shown, null before the first one arrives.
    std::shared_ptr<const CHistoryLoader::CResult> Result() const { return m_pResult; }
    // The chart's own span while zoomed, null otherwise.
    std::shared_ptr<const CHistoryLoader::CResult> ZoomResult() const { return m_pZoomResult; }
    CHistoryChart* Chart() const { return m_pChart; }

    void OnExport();
    // A span as the loader hands it back (tests hand built ones).
    void OnResult(std::shared_ptr<const CHistoryLoader::CResult> pResult);

    // Where a window of wanted size opens: within available (less room for a frame), at
    // least its minimum size where that fits, near wantedAt.
    static QRect Placement(QPoint wantedAt, QSize wanted, QSize minimum, const QRect& available);

    // "99.95 %", truncated so that 100.00 means no failure at all; "-" without covered time.
    static QString UptimeText(double dPercent);
    // "4.2 ms", "187 ms", "1.25 s"; "-" for a negative time.
    static QString MsText(double dMs);

signals:
    // A span's figures are on the window (its chart may not have been painted yet).
    void Loaded();

protected:
    void showEvent(QShowEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    // Reads the span; bQuiet (a live refresh) leaves the figures shown until the new ones come.
    void Request(bool bQuiet);
    // A new outcome: the span is read again once a second has passed since the last read.
    void OnNewOutcome();
    void OnLiveTimer();
    void OnZoomResult(std::shared_ptr<const CHistoryLoader::CResult> pResult);
    void RequestZoom();
    // Back to the whole span, the outage no longer selected.
    void DropZoom();
    void ShowAddress();
    void FitToScreen();
    void ShowFigures(const CHistoryLoader::CResult& result);
    void ShowCertificate(const CHistoryLoader::CResult& result);
    void ClearFigures();
    // Lets a large result go on a thread of its own: freeing a million rows is no work for the
    // user-interface thread.
    static void Release(std::shared_ptr<const CHistoryLoader::CResult> pResult);

    CHistoryLoader m_loader;
    CHistoryLoader m_zoomLoader;
    std::shared_ptr<CHistorySource> m_pSource;
    std::shared_ptr<CPostedCall> m_pPosted; // for the export's completion
    std::shared_ptr<const CHistoryLoader::CResult> m_pZoomResult;
    std::shared_ptr<const CHistoryLoader::CResult> m_pResult;
    std::function<int32_t()> m_fnInterval;
    std::function<int64_t()> m_fnNowMs;
    int32_t m_nWarningDays = 14;
    bool m_bShownOnce = false;
    bool m_bExporting = false;

    // The address chosen, and the one the document watches.
    std::string m_strUrl;
    std::string m_strWatchedUrl;
    CVantorelDoc* m_pDoc = nullptr;
    std::atomic<bool> m_bWatchPending{false};
    std::optional<CWatchState::COutcome> m_lastOutcome;
    // The live refresh: when the last read was asked for (by the clock), whether outcomes came
    // since, and how often a read still missed the newest outcome (the store writes in batches).
    QTimer m_live;
    int64_t m_nLastReadMs = 0;
    bool m_bStale = false;
    int m_nCatchUp = 0;
    // An ongoing outage's length grows with the clock between reads.
    QTimer m_tick;
    // A chart grown wider than the span was read for reads it again at its width, once the
    // resizing has paused.
    QTimer m_widthRead;
    // Where the span starts when it was fitted to less history than its length (0: not fitted,
    // -1: looked at and left whole).
    int64_t m_nFitFromMs = 0;
    // The chart's span while zoomed to an outage; bLive: the outage is ongoing and the end follows
    // the present.
    struct CZoom
    {
        int64_t m_nFromMs = 0;
        int64_t m_nToMs = 0;
        bool m_bLive = false;
    };
    std::optional<CZoom> m_zoom;

    QComboBox* m_pAddress = nullptr;
    QLabel* m_pCovered = nullptr;
    QPushButton* m_pWholeSpan = nullptr;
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
