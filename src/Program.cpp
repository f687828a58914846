#include "Program.h"

#include "CloseOnSignal.h"
#include "FAboutForm.h"
#include "Forms.h"
#include "InputMessageFormUnit.h"
#include "MMSystem.h"
#include "MessageForm.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <QApplication>

using namespace Qt::StringLiterals;

TForms::TForms()
{
    // Each global is set as soon as its window exists, so later windows can reach earlier ones.
    m_form1 = std::make_unique<TForm1>();
    Form1 = m_form1.get();
    m_aboutForm = std::make_unique<TAboutForm>();
    AboutForm = m_aboutForm.get();
    m_inputMessageForm = std::make_unique<TInputMessageForm>();
    InputMessageForm = m_inputMessageForm.get();
    m_showMessageForm = std::make_unique<TShowMessageForm>();
    ShowMessageForm = m_showMessageForm.get();
}

TForms::~TForms()
{
    ShowMessageForm = nullptr;
    InputMessageForm = nullptr;
    AboutForm = nullptr;
    Form1 = nullptr;
}

int RunProgram()
{
    TApplication application;
    Application = &application;
    try {
        Application->SetTitle(u"Quorvale"_s);
        // Only closing the main window ends the program.
        QApplication::setQuitOnLastWindowClosed(false);
        const TForms forms;
        // Ended by the session or by `kill`: closed as the close box closes it.
        const CloseOnSignal closeOnSignal([] { Form1->close(); });
        Form1->show();
        prepareSoundOnFirstInput();
        QApplication::exec();
    } catch (const Exception &e) {
        Application->ShowException(e.Message());
    }
    Application = nullptr;
    return 0;
}
