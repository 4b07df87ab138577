#include "ui/history/HistoryOutageModel.h"

#include <algorithm>

#include <QDateTime>

#include "probe/PlainReasons.h"
#include "support/DurationText.h"

namespace
{
// Top-level rows have the internal id 0; a reason row, its outage's row + 1.
constexpr quintptr s_nTop = 0;
} // namespace

bool CHistoryOutageModel::SetResult(std::shared_ptr<const CHistoryLoader::CResult> pResult)
{
    // The same outages again (a live read): their texts change, the rows stay, so that the
    // view keeps its selection, scroll position and open rows.
    if (m_pResult && pResult && SameRows(*m_pResult, *pResult))
    {
        m_pResult = std::move(pResult);
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
        return false;
    }
    beginResetModel();
    m_pResult = std::move(pResult);
    m_nNowMs = 0;
    endResetModel();
    return true;
}

bool CHistoryOutageModel::SameRows(const CHistoryLoader::CResult& a,
                                   const CHistoryLoader::CResult& b)
{
    const auto& first = a.m_summary.m_arrOutages;
    const auto& second = b.m_summary.m_arrOutages;
    if (first.size() != second.size())
        return false;
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i].m_nStartMs != second[i].m_nStartMs ||
            first[i].m_arrReasons.size() != second[i].m_arrReasons.size())
            return false;
    return true;
}

void CHistoryOutageModel::SetNow(int64_t nNowMs)
{
    m_nNowMs = nNowMs;
    // Only ongoing outages change, and only the newest can be one.
    if (rowCount() > 0 && Outage(0).m_bOngoing)
        emit dataChanged(index(0, COLUMN_END), index(0, COLUMN_LENGTH));
}

const CHistorySummary::COutage& CHistoryOutageModel::Outage(int nRow) const
{
    const auto& outages = m_pResult->m_summary.m_arrOutages;
    return outages[outages.size() - 1 - size_t(nRow)];
}

int64_t CHistoryOutageModel::EndMs(const CHistorySummary::COutage& outage) const
{
    return outage.m_bOngoing && m_nNowMs > outage.m_nEndMs ? m_nNowMs : outage.m_nEndMs;
}

const CHistorySummary::COutage* CHistoryOutageModel::OutageAt(const QModelIndex& index) const
{
    if (!index.isValid() || !m_pResult)
        return nullptr;
    const int nRow = index.internalId() == s_nTop ? index.row() : int(index.internalId() - 1);
    return nRow < rowCount() ? &Outage(nRow) : nullptr;
}

QModelIndex CHistoryOutageModel::index(int nRow, int nColumn, const QModelIndex& parent) const
{
    if (nRow < 0 || nColumn < 0 || nColumn >= COLUMN_COUNT || nRow >= rowCount(parent))
        return QModelIndex();
    return createIndex(nRow, nColumn, parent.isValid() ? quintptr(parent.row()) + 1 : s_nTop);
}

QModelIndex CHistoryOutageModel::parent(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == s_nTop)
        return QModelIndex();
    return createIndex(int(index.internalId() - 1), 0, s_nTop);
}

int CHistoryOutageModel::rowCount(const QModelIndex& parent) const
{
    if (!m_pResult)
        return 0;
    const auto& outages = m_pResult->m_summary.m_arrOutages;
    if (!parent.isValid())
        return int(std::min<size_t>(outages.size(), INT32_MAX));
    if (parent.internalId() != s_nTop || parent.column() != 0)
        return 0;
    // Without the reasons listed, the first error stands for them all.
    const CHistorySummary::COutage& outage = Outage(parent.row());
    return std::max(int(std::min<size_t>(outage.m_arrReasons.size(), INT32_MAX)), 1);
}

int CHistoryOutageModel::columnCount(const QModelIndex&) const
{
    return COLUMN_COUNT;
}

QVariant CHistoryOutageModel::data(const QModelIndex& index, int nRole) const
{
    if ((nRole != Qt::DisplayRole && nRole != Qt::ToolTipRole) || !index.isValid() || !m_pResult)
        return QVariant();
    if (index.internalId() != s_nTop)
    {
        const CHistorySummary::COutage& outage = Outage(int(index.internalId() - 1));
        CHistorySummary::COutage::CReason reason;
        if (outage.m_arrReasons.empty())
        {
            reason.m_nErrorCode = outage.m_nFirstErrorCode;
            reason.m_strErrorText = outage.m_strFirstError;
            reason.m_nFirstMs = outage.m_nStartMs;
            reason.m_nCount = outage.m_nFailures;
        }
        else if (size_t(index.row()) < outage.m_arrReasons.size())
            reason = outage.m_arrReasons[size_t(index.row())];
        switch (index.column())
        {
        case COLUMN_START:
            // The outage's own date stands above; a reason of a later day names its own.
            return QStringLiteral("from %1").arg(
                QDateTime::fromMSecsSinceEpoch(reason.m_nFirstMs).date() ==
                        QDateTime::fromMSecsSinceEpoch(outage.m_nStartMs).date()
                    ? QDateTime::fromMSecsSinceEpoch(reason.m_nFirstMs)
                          .toString(QStringLiteral("HH:mm:ss"))
                    : TimeText(reason.m_nFirstMs));
        case COLUMN_LENGTH:
            return CountText(reason.m_nCount,
                             outage.m_arrReasons.size() > 1 ? outage.m_nFailures : reason.m_nCount);
        case COLUMN_FIRST_ERROR:
            return ReasonText(reason.m_nErrorCode, reason.m_nStatus, reason.m_strErrorText);
        default:
            return QVariant();
        }
    }
    const CHistorySummary::COutage& outage = Outage(index.row());
    switch (index.column())
    {
    case COLUMN_START:
        return TimeText(outage.m_nStartMs);
    case COLUMN_END:
        return outage.m_bOngoing ? QStringLiteral("ongoing") : TimeText(outage.m_nEndMs);
    case COLUMN_LENGTH:
        return LengthText(EndMs(outage) - outage.m_nStartMs);
    case COLUMN_FIRST_ERROR:
        if (nRole == Qt::ToolTipRole)
            return QStringLiteral("%1, the first: %2")
                .arg(CountText(outage.m_nFailures, outage.m_nFailures),
                     ReasonText(outage.m_nFirstErrorCode, 0, outage.m_strFirstError));
        return ReasonText(outage.m_nFirstErrorCode, 0, outage.m_strFirstError);
    default:
        return QVariant();
    }
}

QVariant CHistoryOutageModel::headerData(int nSection, Qt::Orientation nOrientation,
                                         int nRole) const
{
    if (nOrientation != Qt::Horizontal || nRole != Qt::DisplayRole)
        return QVariant();
    static const char* const s_arrTitles[COLUMN_COUNT] = {"Start", "End", "Length", "Reason"};
    return nSection >= 0 && nSection < COLUMN_COUNT ? QString::fromLatin1(s_arrTitles[nSection])
                                                    : QVariant();
}

QString CHistoryOutageModel::TimeText(int64_t nMs)
{
    return QDateTime::fromMSecsSinceEpoch(nMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString CHistoryOutageModel::LengthText(int64_t nMs)
{
    return QString::fromStdString(DurationText(nMs, DurationPrecision::TwoUnits));
}

QString CHistoryOutageModel::ReasonText(int32_t nErrorCode, int32_t nStatus,
                                        const std::string& strText)
{
    std::string strReason = GetPlainReason(nErrorCode);
    if (strReason.empty() && nErrorCode == 0 && nStatus != 0)
        strReason = GetPlainReason(nStatus);
    return QString::fromStdString(strReason.empty() ? strText : strReason);
}

QString CHistoryOutageModel::CountText(int32_t nCount, int32_t nOf)
{
    const QString strFetches =
        nOf == 1 ? QStringLiteral("failed fetch") : QStringLiteral("failed fetches");
    if (nOf == nCount)
        return QStringLiteral("%L1 %2").arg(nCount).arg(strFetches);
    return QStringLiteral("%L1 of %L2 %3").arg(nCount).arg(nOf).arg(strFetches);
}
