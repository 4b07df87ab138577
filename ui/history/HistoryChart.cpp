#include "ui/history/HistoryChart.h"

#include "probe/PlainReasons.h"
#include "ui/history/HistoryOutageModel.h"
#include "ui/history/HistoryWindow.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace
{
constexpr int64_t s_nMinuteMs = 60 * 1000;
constexpr int64_t s_nHourMs = 60 * s_nMinuteMs;
constexpr int64_t s_nDayMs = 24 * s_nHourMs;
// Height of the solid failure mark along the top of the plot.
constexpr int s_nFailureMark = 5;

// 1, 2, 2.5 or 5 times a power of ten, at least dValue.
double NiceStep(double dValue)
{
    if (!(dValue > 0))
        return 1;
    const double dPower = std::pow(10.0, std::floor(std::log10(dValue)));
    for (double dFactor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (dFactor * dPower >= dValue * (1 - 1e-9))
            return dFactor * dPower;
    return 10 * dPower;
}

QString MsLabel(double dMs)
{
    if (dMs >= 1000)
        return QStringLiteral("%1 s").arg(dMs / 1000, 0, 'g', 4);
    return QStringLiteral("%1 ms").arg(dMs, 0, 'g', 4);
}

// The part of a phase list in drawing order.
double PhaseMs(const CFetchPhases& phases, int nPhase)
{
    switch (nPhase)
    {
    case CHistoryChart::PHASE_LOOKUP:
        return phases.m_dLookupMs;
    case CHistoryChart::PHASE_CONNECT:
        return phases.m_dConnectMs;
    case CHistoryChart::PHASE_TLS:
        return phases.m_dTlsMs;
    case CHistoryChart::PHASE_FIRST_BYTE:
        return phases.m_dFirstByteMs;
    default:
        return phases.m_dTransferMs;
    }
}
// "lookup 4.2 ms, connect 20 ms, ..." for the phases that took time; empty for none.
QString PhasesText(const CFetchPhases& phases)
{
    QStringList parts;
    for (int nPhase = 0; nPhase < CHistoryChart::PHASE_COUNT; ++nPhase)
    {
        const double dMs = PhaseMs(phases, nPhase);
        if (dMs > 0)
            parts << QStringLiteral("%1 %2").arg(CHistoryChart::PhaseName(nPhase),
                                                 CHistoryWindow::MsText(dMs));
    }
    return parts.join(QStringLiteral(", "));
}

// An outcome's status in plain words: the reason of a failure, else "HTTP 200 OK".
QString StatusText(int32_t nStatus, int32_t nErrorCode, const std::string& strErrorText)
{
    if (nErrorCode != 0 || !strErrorText.empty())
        return CHistoryOutageModel::ReasonText(nErrorCode, nStatus, strErrorText);
    const std::string strPlain = GetPlainReason(nStatus);
    if (!strPlain.empty())
        return QString::fromStdString(strPlain);
    return nStatus ? QStringLiteral("HTTP %1").arg(nStatus) : QStringLiteral("-");
}
// The status of a column's last outcome; "up" or "failed" where the column does not say more.
QString LastStatusText(const CHistoryColumn& column)
{
    if (column.m_nLastStatus == 0 && column.m_nLastErrorCode == 0)
        return column.m_bLastFailed ? QStringLiteral("failed") : QStringLiteral("up");
    return StatusText(column.m_nLastStatus, column.m_nLastErrorCode, {});
}
} // namespace

CHistoryChart::CHistoryChart(QWidget* pParent) : QWidget(pParent)
{
    setObjectName(QStringLiteral("chart"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QColor CHistoryChart::PhaseColor(int nPhase)
{
    // Apart in hue and none of them red, readable on light and dark backgrounds alike.
    static const QColor s_colors[PHASE_COUNT] = {
        QColor(0x17, 0xbe, 0xcf), // lookup: cyan
        QColor(0xff, 0x7f, 0x0e), // connect: orange
        QColor(0x94, 0x67, 0xbd), // TLS: purple
        QColor(0x1f, 0x77, 0xb4), // first byte: blue
        QColor(0x2c, 0xa0, 0x2c), // transfer: green
    };
    return s_colors[std::clamp(nPhase, 0, PHASE_COUNT - 1)];
}

QString CHistoryChart::PhaseName(int nPhase)
{
    static const char* const s_arrNames[PHASE_COUNT] = {"lookup", "connect", "TLS", "first byte",
                                                        "transfer"};
    return QString::fromLatin1(s_arrNames[std::clamp(nPhase, 0, PHASE_COUNT - 1)]);
}

QColor CHistoryChart::FailureColor()
{
    return QColor(0xd6, 0x27, 0x28);
}

QSize CHistoryChart::sizeHint() const
{
    return QSize(640, 240);
}

QSize CHistoryChart::minimumSizeHint() const
{
    return QSize(160, 80);
}

void CHistoryChart::SetSpan(std::vector<CHistoryColumn> arrFine, int64_t nFromMs, int64_t nToMs,
                            int32_t nUrlIntervalS)
{
    m_arrFine = std::move(arrFine);
    m_nFromMs = nFromMs;
    m_nToMs = nToMs;
    m_nUrlIntervalS = nUrlIntervalS;
    m_bHasSpan = true;
    m_bPaintedSpan = false;
    m_strMessage.clear();
    Layout();
    update();
}

void CHistoryChart::SetResult(std::shared_ptr<const CHistoryLoader::CResult> pResult)
{
    if (!pResult)
    {
        SetMessage(QString());
        return;
    }
    const CHistoryLoader::CRequest& request = pResult->m_request;
    m_pResult = pResult;
    SetSpan(pResult->m_arrFine, request.m_nFromMs, request.m_nToMs, request.m_nUrlIntervalS);
}

void CHistoryChart::SetMessage(const QString& strMessage)
{
    m_strMessage = strMessage;
    m_bHasSpan = false;
    m_pResult.reset();
    m_arrFine.clear();
    m_arrColumns.clear();
    m_arrClipped.clear();
    m_arrTicks.clear();
    update();
}

bool CHistoryChart::event(QEvent* pEvent)
{
    if (pEvent->type() != QEvent::ToolTip)
        return QWidget::event(pEvent);
    const auto* pHelp = static_cast<QHelpEvent*>(pEvent);
    const QString strText =
        m_plot.contains(pHelp->pos()) ? ToolTipAt(pHelp->pos().x() - m_plot.left()) : QString();
    if (strText.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(pHelp->globalPos(), strText, this, QRect(pHelp->pos(), QSize(1, 1)));
    return true;
}

int64_t CHistoryChart::ColumnStartMs(int nColumn) const
{
    const int64_t nCount = std::max<int64_t>(int64_t(m_arrColumns.size()), 1);
    return m_nFromMs + int64_t(double(m_nToMs - m_nFromMs) * double(nColumn) / double(nCount));
}

const CHistoryRecord* CHistoryChart::SingleRecord(int64_t nFromMs, int64_t nToMs) const
{
    if (!m_pResult)
        return nullptr;
    const auto& records = m_pResult->m_arrRecords;
    auto it = std::lower_bound(records.begin(), records.end(), nFromMs,
                               [](const CHistoryRecord& r, int64_t n) { return r.m_nTimeMs < n; });
    if (it == records.end() || it->m_nTimeMs >= nToMs)
        return nullptr;
    const auto next = it + 1;
    return next != records.end() && next->m_nTimeMs < nToMs ? nullptr : &*it;
}

QString CHistoryChart::ToolTipAt(int nColumn) const
{
    if (!m_bHasSpan || nColumn < 0 || size_t(nColumn) >= m_arrColumns.size())
        return QString();
    const CHistoryColumn& column = m_arrColumns[size_t(nColumn)];
    const bool bLong = m_nToMs - m_nFromMs > s_nDayMs;
    const auto Time = [bLong](int64_t nMs)
    {
        return QDateTime::fromMSecsSinceEpoch(nMs).toString(
            bLong ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("HH:mm:ss"));
    };
    const int64_t nStartMs = ColumnStartMs(nColumn);
    // The last column holds an outcome taken at the end of the span too.
    const int64_t nEndMs =
        size_t(nColumn) + 1 == m_arrColumns.size() ? m_nToMs + 1 : ColumnStartMs(nColumn + 1);
    const QString strRange = QStringLiteral("%1 - %2").arg(Time(nStartMs), Time(nEndMs));
    switch (column.m_nState)
    {
    case CHistoryColumn::EMPTY:
    {
        // The whole stretch without an outcome: from the last one before to the next one.
        int64_t nFromMs = m_nFromMs;
        int64_t nUntilMs = m_nToMs;
        for (int c = nColumn - 1; c >= 0; --c)
            if (m_arrColumns[size_t(c)].m_nState != CHistoryColumn::EMPTY)
            {
                nFromMs = m_arrColumns[size_t(c)].m_nLastMs;
                break;
            }
        for (size_t c = size_t(nColumn) + 1; c < m_arrColumns.size(); ++c)
            if (m_arrColumns[c].m_nState == CHistoryColumn::TAKEN)
            {
                nUntilMs = m_arrColumns[c].m_nFirstMs;
                break;
            }
        return QStringLiteral("No outcome from %1 to %2 (%3):\nmonitoring was disabled or the "
                              "program was not running")
            .arg(Time(nFromMs), Time(nUntilMs),
                 CHistoryOutageModel::LengthText(nUntilMs - nFromMs));
    }
    case CHistoryColumn::HELD:
        return QStringLiteral("%1\nNo fetch here; the outcome of %2 holds: %3")
            .arg(strRange, Time(column.m_nLastMs),
                 column.m_bLastFailed ? QStringLiteral("down") : QStringLiteral("up"));
    default:
        break;
    }
    if (column.m_nCount == 1)
    {
        // One fetch: its own figures, from its row when the result holds the rows.
        QStringList lines;
        if (const CHistoryRecord* pRecord = SingleRecord(nStartMs, nEndMs))
        {
            lines << QStringLiteral("Fetch at %1").arg(Time(pRecord->m_nTimeMs))
                  << QStringLiteral("Status: %1")
                         .arg(StatusText(pRecord->m_nStatus, pRecord->m_nErrorCode,
                                         pRecord->m_strErrorText))
                  << QStringLiteral("Retrieval time: %1")
                         .arg(CHistoryWindow::MsText(pRecord->m_nRetrievalMs));
            const QString strPhases = PhasesText(pRecord->m_phases);
            if (!strPhases.isEmpty())
                lines << QStringLiteral("Phases: %1").arg(strPhases);
            return lines.join(QLatin1Char('\n'));
        }
        lines << QStringLiteral("Fetch at %1").arg(Time(column.m_nLastMs))
              << QStringLiteral("Status: %1").arg(LastStatusText(column));
        if (!column.m_bLastFailed)
        {
            lines << QStringLiteral("Retrieval time: %1")
                         .arg(CHistoryWindow::MsText(column.m_dLastMs));
            const QString strPhases = PhasesText(column.m_lastPhases);
            if (!strPhases.isEmpty())
                lines << QStringLiteral("Phases: %1").arg(strPhases);
        }
        return lines.join(QLatin1Char('\n'));
    }
    QStringList lines;
    lines << strRange
          << (column.m_nFailures ? QStringLiteral("%L1 fetches, %L2 failed")
                                       .arg(column.m_nCount)
                                       .arg(column.m_nFailures)
                                 : QStringLiteral("%L1 fetches").arg(column.m_nCount));
    if (column.m_dPeakMs >= 0)
    {
        lines << QStringLiteral("Slowest: %1").arg(CHistoryWindow::MsText(column.m_dPeakMs));
        const QString strPhases = PhasesText(column.m_peak);
        if (!strPhases.isEmpty())
            lines << QStringLiteral("    %1").arg(strPhases);
        lines << QStringLiteral("Fastest: %1").arg(CHistoryWindow::MsText(column.m_dMinMs));
    }
    lines << QStringLiteral("Last at %1: %2").arg(Time(column.m_nLastMs), LastStatusText(column));
    return lines.join(QLatin1Char('\n'));
}

QRect CHistoryChart::PlotRect() const
{
    return m_plot;
}

void CHistoryChart::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    Layout();
}

void CHistoryChart::changeEvent(QEvent* pEvent)
{
    QWidget::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange)
        Layout();
}

void CHistoryChart::Layout()
{
    const QFontMetrics metrics = fontMetrics();
    const int nLine = metrics.height();
    // The legend goes first when space is short; the axes stay.
    m_bLegend = height() >= 6 * nLine && width() >= 320;
    const int nLeft = metrics.horizontalAdvance(QStringLiteral("2500 ms")) + 8;
    const int nTop = m_bLegend ? nLine + 8 : nLine / 2 + 2;
    const int nBottom = nLine + 6;
    const int nWasWidth = m_plot.width();
    m_plot = QRect(nLeft, nTop, std::max(width() - nLeft - 10, 1),
                   std::max(height() - nTop - nBottom, 1));
    if (m_plot.width() != nWasWidth)
        emit PlotWidthChanged(m_plot.width());

    if (!m_bHasSpan)
        return;
    m_arrColumns = CHistoryColumns::Merge(m_arrFine, m_plot.width());
    CHistoryColumns::Hold(m_arrColumns, m_nFromMs, m_nToMs, m_nToMs, m_nUrlIntervalS);
    LayoutScale();
    LayoutTimeAxis();
}

void CHistoryChart::LayoutScale()
{
    std::vector<double> arrPeaks;
    arrPeaks.reserve(m_arrColumns.size());
    // Of the columns that took outcomes: a held one repeats its outcome.
    for (const CHistoryColumn& column : m_arrColumns)
        if (column.m_nState == CHistoryColumn::TAKEN && column.m_dPeakMs > 0)
            arrPeaks.push_back(column.m_dPeakMs);
    double dTopMs = 0;
    m_arrClipped.clear();
    if (!arrPeaks.empty())
    {
        // The 99th percentile, leaving out at least the highest column once there are enough
        // to tell a spike from the rest; a top barely above it is drawn whole.
        const size_t nCount = arrPeaks.size();
        const size_t nLeftOut = nCount >= 20 ? std::max<size_t>(1, nCount / 100) : 0;
        const auto itTop = arrPeaks.begin() + std::ptrdiff_t(nCount - 1 - nLeftOut);
        std::nth_element(arrPeaks.begin(), itTop, arrPeaks.end());
        const double dMaxMs = *std::max_element(itTop, arrPeaks.end());
        dTopMs = dMaxMs <= *itTop * 1.25 ? dMaxMs : *itTop * 1.1;
    }
    // About four grid lines; the scale ends on one.
    m_dScaleStepMs = NiceStep(dTopMs > 0 ? dTopMs / 4 : 25);
    m_dScaleMs = std::max(1.0, std::ceil(dTopMs / m_dScaleStepMs - 1e-9)) * m_dScaleStepMs;
    for (size_t c = 0; c < m_arrColumns.size(); ++c)
        if (m_arrColumns[c].m_dPeakMs > m_dScaleMs)
            m_arrClipped.push_back(int(c));
}

void CHistoryChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    painter.fillRect(rect(), base);

    bool bAny = false;
    for (const CHistoryColumn& column : m_arrColumns)
        bAny = bAny || column.m_nState != CHistoryColumn::EMPTY;
    const QString strMessage =
        !m_bHasSpan ? m_strMessage
                    : (bAny ? QString() : QStringLiteral("No outcomes in this span"));

    const QRect plot = m_plot;
    if (m_bHasSpan)
    {
        // The columns: the phases of each by colour, and the runs of failed columns. Whole
        // pixels and opaque colours throughout, which the raster engine fills without path
        // or blending work: a chart of a million rows paints like one of a hundred.
        const double dPerMs = plot.height() / m_dScaleMs;
        QVector<QRect> arrPhaseRects[PHASE_COUNT];
        QVector<QRect> arrFailed;
        for (QVector<QRect>& arrRects : arrPhaseRects)
            arrRects.reserve(int(m_arrColumns.size()));
        const int nBottom = plot.bottom() + 1;
        for (size_t c = 0; c < m_arrColumns.size(); ++c)
        {
            const CHistoryColumn& column = m_arrColumns[c];
            if (column.m_nState == CHistoryColumn::EMPTY)
                continue;
            const int x = plot.left() + int(c);
            if (column.IsFailed())
            {
                // At least three pixels wide, so that one failure in a month still shows.
                const int nLeft = std::max(x - 1, plot.left());
                const int nRight = std::min(x + 1, plot.right());
                if (!arrFailed.isEmpty() && arrFailed.back().right() >= nLeft - 1)
                    arrFailed.back().setRight(nRight);
                else
                    arrFailed.append(QRect(nLeft, plot.top(), nRight - nLeft + 1, plot.height()));
            }
            if (column.m_dPeakMs <= 0)
                continue;
            // Each phase ends where the running sum ends, so that rounding never adds up.
            double dSumMs = 0;
            int nBase = nBottom;
            for (int nPhase = 0; nPhase < PHASE_COUNT; ++nPhase)
            {
                dSumMs += PhaseMs(column.m_peak, nPhase);
                // A peak above the scale ends at the top of the plot, marked above it.
                const int nTop = std::max(nBottom - int(std::lround(dSumMs * dPerMs)), plot.top());
                if (nTop < nBase)
                {
                    arrPhaseRects[nPhase].append(QRect(x, nTop, 1, nBase - nTop));
                    nBase = nTop;
                }
            }
        }

        // Failed stretches behind everything, in red faded into the background.
        const QColor failure = FailureColor();
        const double dFade = 0.3;
        const QColor band(int(base.red() * (1 - dFade) + failure.red() * dFade),
                          int(base.green() * (1 - dFade) + failure.green() * dFade),
                          int(base.blue() * (1 - dFade) + failure.blue() * dFade));
        for (const QRect& failed : arrFailed)
            painter.fillRect(failed, band);

        // Grid and scale.
        QColor grid = pal.color(QPalette::Mid);
        grid.setAlpha(110);
        const int nSteps = int(std::lround(m_dScaleMs / m_dScaleStepMs));
        const int nLine = fontMetrics().height();
        for (int i = 0; i <= nSteps; ++i)
        {
            const int y = plot.bottom() - int(std::lround(plot.height() * double(i) / nSteps));
            if (i > 0)
            {
                painter.setPen(grid);
                painter.drawLine(plot.left(), y, plot.right(), y);
            }
            painter.setPen(text);
            painter.drawText(QRect(0, y - nLine / 2, plot.left() - 5, nLine),
                             Qt::AlignRight | Qt::AlignVCenter, MsLabel(m_dScaleStepMs * i));
        }

        painter.setPen(Qt::NoPen);
        for (int nPhase = 0; nPhase < PHASE_COUNT; ++nPhase)
        {
            painter.setBrush(PhaseColor(nPhase));
            painter.drawRects(arrPhaseRects[nPhase]);
        }
        painter.setBrush(Qt::NoBrush);
        for (const QRect& failed : arrFailed)
            painter.fillRect(QRect(failed.left(), plot.top(), failed.width(), s_nFailureMark),
                             failure);

        // The columns drawn clipped: a mark in the text colour just above the plot.
        for (int c : m_arrClipped)
            painter.fillRect(
                QRect(std::max(plot.left() + c - 1, plot.left()), plot.top() - 4, 3, 3), text);

        // Axes.
        QColor axis = text;
        axis.setAlpha(170);
        painter.setPen(axis);
        painter.drawLine(plot.left(), nBottom, plot.right(), nBottom);
        painter.drawLine(plot.left() - 1, plot.top(), plot.left() - 1, nBottom);
        painter.setPen(text);
        PaintTimeAxis(painter, plot);

        if (m_bLegend)
        {
            const QFontMetrics metrics = fontMetrics();
            const int nBox = metrics.ascent() - 2;
            int x = plot.left();
            const int y = 3;
            for (int nPhase = 0; nPhase <= PHASE_COUNT; ++nPhase)
            {
                const bool bFailure = nPhase == PHASE_COUNT;
                const QString strName = bFailure ? QStringLiteral("failure") : PhaseName(nPhase);
                const int nWidth = nBox + 4 + metrics.horizontalAdvance(strName) + 12;
                if (x + nWidth > width())
                    break;
                painter.fillRect(QRect(x, y + (metrics.height() - nBox) / 2, nBox, nBox),
                                 bFailure ? failure : PhaseColor(nPhase));
                painter.drawText(QRect(x + nBox + 4, y, nWidth, metrics.height()),
                                 Qt::AlignLeft | Qt::AlignVCenter, strName);
                x += nWidth;
            }
        }
    }

    if (!strMessage.isEmpty())
    {
        painter.setPen(text);
        painter.drawText(m_bHasSpan ? plot : rect(), Qt::AlignCenter | Qt::TextWordWrap,
                         strMessage);
    }
    if (m_bHasSpan && !m_bPaintedSpan)
    {
        m_bPaintedSpan = true;
        emit SpanPainted();
    }
}

void CHistoryChart::LayoutTimeAxis()
{
    m_arrTicks.clear();
    const int64_t nSpanMs = m_nToMs - m_nFromMs;
    const QRect plot = m_plot;
    if (nSpanMs <= 0)
        return;
    const QFontMetrics metrics = fontMetrics();
    // Longer than a day: the days are named, on the ticks at midnight or on every tick.
    const bool bLong = nSpanMs > s_nDayMs;
    const int nDate = metrics.horizontalAdvance(QStringLiteral("30 Sep"));
    const int nTime = metrics.horizontalAdvance(QStringLiteral("00:00"));
    // The smallest step whose labels do not crowd each other.
    static const int64_t s_arrSteps[] = {
        s_nMinuteMs,      2 * s_nMinuteMs, 5 * s_nMinuteMs, 10 * s_nMinuteMs, 15 * s_nMinuteMs,
        30 * s_nMinuteMs, s_nHourMs,       2 * s_nHourMs,   3 * s_nHourMs,    6 * s_nHourMs,
        12 * s_nHourMs,   s_nDayMs,        2 * s_nDayMs,    7 * s_nDayMs,     14 * s_nDayMs,
    };
    const double dPxPerMs = double(plot.width()) / double(nSpanMs);
    int64_t nStepMs = s_arrSteps[std::size(s_arrSteps) - 1];
    for (int64_t nCandidate : s_arrSteps)
    {
        const int nLabel = nCandidate >= s_nDayMs || bLong ? std::max(nDate, nTime) : nTime;
        if (double(nCandidate) * dPxPerMs >= nLabel + 14)
        {
            nStepMs = nCandidate;
            break;
        }
    }
    // Ticks on round local times: the offset of the zone at the start of the span.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(m_nFromMs);
    const int64_t nOffsetMs = int64_t(start.offsetFromUtc()) * 1000;
    int64_t nTickMs = ((m_nFromMs + nOffsetMs + nStepMs - 1) / nStepMs) * nStepMs - nOffsetMs;
    // Bounded: at most one tick per label width across the plot.
    for (int nTicks = 0; nTickMs <= m_nToMs && nTicks < 1000; nTickMs += nStepMs, ++nTicks)
    {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(nTickMs);
        const bool bMidnight = at.time().hour() == 0 && at.time().minute() == 0;
        const bool bDate = nStepMs >= s_nDayMs || (bLong && bMidnight);
        m_arrTicks.push_back(
            {plot.left() + int(std::lround(double(nTickMs - m_nFromMs) * dPxPerMs)),
             at.toString(bDate ? QStringLiteral("d MMM") : QStringLiteral("HH:mm"))});
    }
}

void CHistoryChart::PaintTimeAxis(QPainter& painter, const QRect& plot) const
{
    const QFontMetrics metrics = fontMetrics();
    QColor tick = painter.pen().color();
    tick.setAlpha(170);
    for (const CTick& t : m_arrTicks)
    {
        const int nWidth = metrics.horizontalAdvance(t.m_strLabel);
        painter.save();
        painter.setPen(tick);
        painter.drawLine(t.m_nX, plot.bottom() + 1, t.m_nX, plot.bottom() + 4);
        painter.restore();
        const int nLeft =
            std::clamp(t.m_nX - nWidth / 2, plot.left() - nWidth / 2, width() - nWidth);
        painter.drawText(QRect(nLeft, plot.bottom() + 4, nWidth + 2, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, t.m_strLabel);
    }
}
