#pragma once

#include "history/HistoryColumns.h"

#include <cstdint>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// The response-time chart of a span: one column per pixel, the phases of its slowest fetch
// stacked in their colours, failures in red, gaps left empty, axes and labels in the palette's
// colours. Draws from columns kept apart from the painting: merged from the span's fine
// columns when the span or the width changes, never in paintEvent.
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
    // Shows a line of text in place of a chart ("Loading...").
    void SetMessage(const QString& strMessage);

    static QColor PhaseColor(int nPhase);
    static QString PhaseName(int nPhase);
    static QColor FailureColor();

    // Where the columns are drawn, in widget coordinates; column i is at x = left + i.
    QRect PlotRect() const;
    const std::vector<CHistoryColumn>& Columns() const { return m_arrColumns; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A span was painted for the first time since SetSpan.
    void SpanPainted();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    void Layout();
    void PaintTimeAxis(QPainter& painter, const QRect& plot) const;

    std::vector<CHistoryColumn> m_arrFine;
    std::vector<CHistoryColumn> m_arrColumns;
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
