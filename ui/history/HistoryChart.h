#pragma once

#include "history/HistoryColumns.h"
#include "ui/history/HistoryLoader.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// The response-time chart of a span: one column per pixel, the phases of its slowest fetch
// stacked in their colours, failures in red, gaps left empty, axes and labels in the palette's
// colours. The vertical scale ends at the 99th percentile of the columns' peaks, so one spike
// does not flatten the rest; a column above it is drawn to the top with a mark. Dates stand on
// the time axis when the span is longer than a day. A tooltip tells the column's (or its single
// fetch's) time, status, retrieval time and phases, or that nothing was fetched there.
// Draws from columns, ticks and scale kept apart from the painting: computed when the span or
// the width changes, never in paintEvent.
// Thread contract: user-interface thread only.
class CHistoryChart : public QWidget
{
    Q_OBJECT

public:
    enum EPhase
    {
        PHASE_LOOKUP,
        PHASE_CONNECT,
        PHASE_TLS,
        PHASE_FIRST_BYTE,
        PHASE_TRANSFER,
        PHASE_COUNT
    };

    explicit CHistoryChart(QWidget* pParent = nullptr);

    // Shows a span: its fine columns over [nFromMs, nToMs), and the URL interval the gaps are
    // measured by. The last outcome holds up to nToMs.
    void SetSpan(std::vector<CHistoryColumn> arrFine, int64_t nFromMs, int64_t nToMs,
                 int32_t nUrlIntervalS);
    // Shows a span's result: its fine columns, and its rows (when it holds them) for the
    // tooltips of single fetches.
    void SetResult(std::shared_ptr<const CHistoryLoader::CResult> pResult);
    // Shows a line of text in place of a chart ("Loading...").
    void SetMessage(const QString& strMessage);

    static QColor PhaseColor(int nPhase);
    static QString PhaseName(int nPhase);
    static QColor FailureColor();

    // Where the columns are drawn, in widget coordinates; column i is at x = left + i.
    QRect PlotRect() const;
    const std::vector<CHistoryColumn>& Columns() const { return m_arrColumns; }
    // The top of the vertical scale, and the columns drawn clipped at it.
    double ScaleMs() const { return m_dScaleMs; }
    const std::vector<int>& ClippedColumns() const { return m_arrClipped; }
    // The time axis: each tick's x in widget coordinates and its label.
    struct CTick
    {
        int m_nX = 0;
        QString m_strLabel;
    };
    const std::vector<CTick>& Ticks() const { return m_arrTicks; }
    // What the tooltip says over column nColumn; empty outside the plot or without a span.
    QString ToolTipAt(int nColumn) const;
    // The time the left edge of column nColumn stands for.
    int64_t ColumnStartMs(int nColumn) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A span was painted for the first time since SetSpan.
    void SpanPainted();
    // The plot has another width in pixel columns (a resize, another font).
    void PlotWidthChanged(int nColumns);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    void Layout();
    void LayoutScale();
    void LayoutTimeAxis();
    void PaintTimeAxis(QPainter& painter, const QRect& plot) const;
    // The one row of the result in [nFromMs, nToMs), or null for none or several.
    const CHistoryRecord* SingleRecord(int64_t nFromMs, int64_t nToMs) const;

    std::vector<CHistoryColumn> m_arrFine;
    std::vector<CHistoryColumn> m_arrColumns;
    std::shared_ptr<const CHistoryLoader::CResult> m_pResult;
    std::vector<int> m_arrClipped;
    std::vector<CTick> m_arrTicks;
    int64_t m_nFromMs = 0;
    int64_t m_nToMs = 0;
    int32_t m_nUrlIntervalS = 60;
    bool m_bHasSpan = false;
    bool m_bPaintedSpan = false;
    QString m_strMessage;
    QRect m_plot;
    double m_dScaleMs = 1000;
    double m_dScaleStepMs = 250;
    bool m_bLegend = true;
};
