#include "ui/history/HistoryOutageModel.h"

#include <algorithm>

#include <QDateTime>

#include "probe/PlainReasons.h"
#include "support/DurationText.h"

void CHistoryOutageModel::SetResult(std::shared_ptr<const CHistoryLoader::CResult> pResult)
{
    beginResetModel();
    m_pResult = std::move(pResult);
    endResetModel();
}

int CHistoryOutageModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_pResult)
        return 0;
    return int(std::min<size_t>(m_pResult->m_summary.m_arrOutages.size(), INT32_MAX));
}

int CHistoryOutageModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CHistoryOutageModel::data(const QModelIndex& index, int nRole) const
{
    if (nRole != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return QVariant();
    const auto& outages = m_pResult->m_summary.m_arrOutages;
    const CHistorySummary::COutage& outage = outages[outages.size() - 1 - size_t(index.row())];
    switch (index.column())
    {
    case COLUMN_START:
        return TimeText(outage.m_nStartMs);
    case COLUMN_END:
        return outage.m_bOngoing ? QStringLiteral("ongoing") : TimeText(outage.m_nEndMs);
    case COLUMN_LENGTH:
        return LengthText(outage.LengthMs());
    case COLUMN_FIRST_ERROR:
    {
        // In plain words; the history's own text for a number without them.
        const std::string strReason = GetPlainReason(outage.m_nFirstErrorCode);
        return QString::fromStdString(strReason.empty() ? outage.m_strFirstError : strReason);
    }
    default:
        return QVariant();
    }
}

QVariant CHistoryOutageModel::headerData(int nSection, Qt::Orientation nOrientation,
                                         int nRole) const
{
    if (nOrientation != Qt::Horizontal || nRole != Qt::DisplayRole)
        return QVariant();
    static const char* const s_arrTitles[COLUMN_COUNT] = {"Start", "End", "Length", "First error"};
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
