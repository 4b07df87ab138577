#include "ui/dialogs/ModalBadUrlNotice.h"

#include "ui/dialogs/BadUrlDialog.h"

void CModalBadUrlNotice::ShowBadUrl()
{
    CBadUrlDialog dlg(m_pParent.data());
    dlg.DoModal();
}
