#include "ui/DialogRunner.h"

#include <QDialog>
#include <QMessageBox>

namespace
{
CDialogRunner::DialogHandler& DialogHandlerSlot()
{
    static CDialogRunner::DialogHandler s_fnHandler;
    return s_fnHandler;
}

CDialogRunner::MessageHandler& MessageHandlerSlot()
{
    static CDialogRunner::MessageHandler s_fnHandler;
    return s_fnHandler;
}
} // namespace

int CDialogRunner::Exec(QDialog& dlg)
{
    if (DialogHandlerSlot())
        return DialogHandlerSlot()(dlg);
    return dlg.exec();
}

void CDialogRunner::Message(QWidget* pParent, const QString& strText)
{
    if (MessageHandlerSlot())
    {
        MessageHandlerSlot()(pParent, strText);
        return;
    }
    QMessageBox::warning(pParent, QStringLiteral("Vantorel"), strText, QMessageBox::Ok);
}

void CDialogRunner::SetDialogHandler(DialogHandler fnHandler)
{
    DialogHandlerSlot() = std::move(fnHandler);
}

void CDialogRunner::SetMessageHandler(MessageHandler fnHandler)
{
    MessageHandlerSlot() = std::move(fnHandler);
}
