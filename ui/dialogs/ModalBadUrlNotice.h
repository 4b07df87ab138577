#pragma once

#include <QPointer>
#include <QWidget>

#include "core/BadUrlNotice.h"

// Shows CBadUrlDialog modally over the main window (or over nothing before it exists).
// Thread contract: user-interface thread only.
class CModalBadUrlNotice final : public CBadUrlNotice
{
public:
    void SetParent(QWidget* pParent) { m_pParent = pParent; }
    void ShowBadUrl() override;

private:
    QPointer<QWidget> m_pParent;
};
