#pragma once

#include "ui/history/HistoryLoader.h"

#include <cstdint>
#include <memory>

#include <QAbstractItemModel>

// The outages of a span, newest first: start, end, length and first error (in plain words where
// its number has them); under each, one row per distinct reason it failed for: when that reason
// began, how many of the outage's failed fetches it held, and the reason in plain words. Reads
// them straight from the span's result, so a span with thousands of outages costs no more to
// show than one with a few: the view asks only for the rows on the screen.
// Thread contract: user-interface thread only.
class CHistoryOutageModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum EColumn
    {
        COLUMN_START,
        COLUMN_END,
        COLUMN_LENGTH,
        COLUMN_FIRST_ERROR,
        COLUMN_COUNT
    };

    using QAbstractItemModel::QAbstractItemModel;

    // Null: no outages. A result listing the same rows as the one shown changes their texts
    // only, without a reset. True when the rows were reset.
    bool SetResult(std::shared_ptr<const CHistoryLoader::CResult> pResult);
    // The present, up to which an ongoing outage's length runs (0: the span's end).
    void SetNow(int64_t nNowMs);

    // The outage a row shows (of either level), null for none.
    const CHistorySummary::COutage* OutageAt(const QModelIndex& index) const;

    QModelIndex index(int nRow, int nColumn,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;
    QVariant headerData(int nSection, Qt::Orientation nOrientation,
                        int nRole = Qt::DisplayRole) const override;

    // DurationText in two units: "45 s", "12 min 05 s", "3 h 02 min", "2 d 04 h".
    static QString LengthText(int64_t nMs);
    // Local time, "2026-12-22 20:02:15".
    static QString TimeText(int64_t nMs);
    // A reason in plain words where its number has them, else the history's own text.
    static QString ReasonText(int32_t nErrorCode, int32_t nStatus, const std::string& strText);
    // "1 failed fetch", "3 of 5 failed fetches".
    static QString CountText(int32_t nCount, int32_t nOf);

private:
    // Whether two results list the same rows: the same outages, each with as many reasons.
    static bool SameRows(const CHistoryLoader::CResult& a, const CHistoryLoader::CResult& b);
    const CHistorySummary::COutage& Outage(int nRow) const;
    int64_t EndMs(const CHistorySummary::COutage& outage) const;

    std::shared_ptr<const CHistoryLoader::CResult> m_pResult;
    int64_t m_nNowMs = 0;
};
