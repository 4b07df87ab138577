#pragma once

#include "ui/history/HistoryLoader.h"

#include <memory>

#include <QAbstractTableModel>

// The outages of a span as a table, newest first: start, end, length, first error (in plain
// words where its number has them). Reads them
// straight from the span's result, so a span with thousands of outages costs no more to show
// than one with a few: the view asks only for the rows on the screen.
// Thread contract: user-interface thread only.
class CHistoryOutageModel : public QAbstractTableModel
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

    using QAbstractTableModel::QAbstractTableModel;

    // Null: no outages.
    void SetResult(std::shared_ptr<const CHistoryLoader::CResult> pResult);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;
    QVariant headerData(int nSection, Qt::Orientation nOrientation,
                        int nRole = Qt::DisplayRole) const override;

    // DurationText in two units: "45 s", "12 min 05 s", "3 h 02 min", "2 d 04 h".
    static QString LengthText(int64_t nMs);
    // Local time, "2026-12-22 20:02:15".
    static QString TimeText(int64_t nMs);

private:
    std::shared_ptr<const CHistoryLoader::CResult> m_pResult;
};
