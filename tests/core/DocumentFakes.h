#pragma once

#include "core/BadUrlNotice.h"
#include "core/DocumentView.h"
#include "core/MonitorMessages.h"

#include <atomic>
#include <mutex>
#include <vector>

// Records every message the document posts, in order.
class CRecordingView : public CDocumentView
{
public:
    void PostToView(uint32_t nMessage) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(nMessage);
    }
    std::vector<uint32_t> Messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    int Count(uint32_t nMessage)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int nCount = 0;
        for (uint32_t n : m_messages)
            nCount += n == nMessage;
        return nCount;
    }

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_messages;
};

// Counts the "Bad URL" notices instead of showing them.
class CRecordingBadUrlNotice : public CBadUrlNotice
{
public:
    void ShowBadUrl() override { ++m_nShown; }
    int Shown() const { return m_nShown.load(); }

private:
    std::atomic<int> m_nShown{0};
};
