#include "ui/ModalBadUrlNotice.h"

#include "ui/BadUrlDialog.h"

void CModalBadUrlNotice::ShowBadUrl()
{
    CBadUrlDialog dlg(m_pParent.data());
    dlg.DoModal();
}
