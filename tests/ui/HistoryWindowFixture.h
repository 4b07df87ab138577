#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QTreeView>

#include "tests/ui/EventLoopWait.h"
#include "tests/ui/HistoryFakes.h"
#include "tests/ui/UiFixture.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryWindow.h"

inline constexpr int64_t s_nNowMs = 1798000000000; // 2026-12-23 04:26:40 UTC
inline constexpr int64_t s_nHourMs = 3600 * 1000;
inline constexpr int64_t s_nFromMs = s_nNowMs - s_nHourMs;

inline bool WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs = 10000)
{
    return PumpUntil(fnDone, nTimeoutMs);
}

inline void Settle(int nMs)
{
    WaitFor([] { return false; }, nMs);
}

inline QString LocalTime(int64_t nMs)
{
    return QDateTime::fromMSecsSinceEpoch(nMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A window over a scripted history, its clock fixed at s_nNowMs.
class HistoryWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CDialogRunner::SetFileNameHandler({});
        CDialogRunner::SetMessageHandler({});
        if (m_pSource)
            m_pSource->Release();
        delete m_pWindow.data();
    }

    // Opens the window; with bWait, until its span is shown and painted.
    void Open(std::vector<CHistoryRecord> records, CHistoryWindow::ESpan nSpan, bool bWait = true,
              bool bBlock = false)
    {
        m_nPainted = m_nLoaded = 0;
        m_pSource = std::make_shared<CScriptedHistory>(std::move(records));
        if (bBlock)
            m_pSource->Block();
        m_pWindow = new CHistoryWindow(m_pSource);
        m_pWindow->SetClock([] { return s_nNowMs; });
        m_pWindow->SetUrlInterval(60);
        m_pWindow->SetSpan(nSpan);
        QObject::connect(m_pWindow->Chart(), &CHistoryChart::SpanPainted, [this] { ++m_nPainted; });
        QObject::connect(m_pWindow, &CHistoryWindow::Loaded, [this] { ++m_nLoaded; });
        m_pWindow->show();
        if (bWait)
        {
            ASSERT_TRUE(WaitFor([this] { return m_nPainted > 0; }));
        }
    }

    QString Text(const char* pszName)
    {
        QLabel* pLabel = m_pWindow->findChild<QLabel*>(QString::fromLatin1(pszName));
        EXPECT_NE(pLabel, nullptr) << pszName;
        return pLabel ? pLabel->text() : QString();
    }
    // The outage list's rows as shown.
    std::vector<QStringList> Outages()
    {
        std::vector<QStringList> rows;
        auto* pView = m_pWindow->findChild<QTreeView*>(QStringLiteral("outages"));
        EXPECT_NE(pView, nullptr);
        const QAbstractItemModel* pModel = pView ? pView->model() : nullptr;
        for (int nRow = 0; pModel && nRow < pModel->rowCount(); ++nRow)
        {
            QStringList row;
            for (int nColumn = 0; nColumn < pModel->columnCount(); ++nColumn)
                row << pModel->index(nRow, nColumn).data().toString();
            rows.push_back(row);
        }
        return rows;
    }

    std::shared_ptr<CScriptedHistory> m_pSource;
    QPointer<CHistoryWindow> m_pWindow;
    int m_nPainted = 0;
    int m_nLoaded = 0;
};
