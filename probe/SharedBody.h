#pragma once

#include <cstddef>
#include <memory>
#include <utility>

// A body (text or bytes) that every copy of the record holding it shares: copying a record
// copies no bytes, so the monitor's kept outcome and the handler's record hold one body. Only
// its one holder changes it (the probe, while it reads); a change to a body that another copy
// shares makes a copy of its own first, so a body a reader holds never changes.
// Thread contract: one holder per object, like any value; the shared bytes are never written
// once a second copy holds them, so copies may be read on any thread.
template <class TValue> class CSharedBody
{
public:
    CSharedBody() = default;

    const TValue& Get() const { return m_pValue ? *m_pValue : Empty(); }
    operator const TValue&() const { return Get(); }
    bool empty() const { return Get().empty(); }
    size_t size() const { return Get().size(); }
    auto begin() const { return Get().begin(); }
    auto end() const { return Get().end(); }
    // True when both hold the same bytes, not merely equal ones.
    bool SharesWith(const CSharedBody& other) const
    {
        return m_pValue && m_pValue == other.m_pValue;
    }

    void clear() { m_pValue.reset(); }
    // The value to change in place; its own copy first when another record shares it.
    TValue& Edit()
    {
        if (!m_pValue)
            m_pValue = std::make_shared<TValue>();
        else if (m_pValue.use_count() > 1)
            m_pValue = std::make_shared<TValue>(*m_pValue);
        return *m_pValue;
    }

    friend bool operator==(const CSharedBody& body, const TValue& value)
    {
        return body.Get() == value;
    }

private:
    static const TValue& Empty()
    {
        static const TValue s_empty;
        return s_empty;
    }

    std::shared_ptr<TValue> m_pValue;
};
