#pragma once

#include <functional>

#include <QString>

class QDialog;
class QWidget;

// Runs every modal dialog and message box of the window. Tests install handlers that answer
// them in place of a user, so no test ever blocks in a nested event loop.
// Thread contract: user-interface thread only; the handlers are plain process-wide state.
class CDialogRunner
{
public:
    // Gets the dialog (not yet shown) and returns its result, QDialog::Accepted or Rejected.
    using DialogHandler = std::function<int(QDialog& dlg)>;
    using MessageHandler = std::function<void(QWidget* pParent, const QString& strText)>;

    // Runs the dialog modally: through the installed handler, else with exec().
    static int Exec(QDialog& dlg);
    // Shows a warning with an OK button only, captioned with the program's title.
    static void Message(QWidget* pParent, const QString& strText);

    // An empty handler restores the real modal run.
    static void SetDialogHandler(DialogHandler fnHandler);
    static void SetMessageHandler(MessageHandler fnHandler);
};
