#include "MessageForm.h"

#include "Forms.h"
#include "LabelPrefix.h"

#include <algorithm>

TShowMessageForm *ShowMessageForm = nullptr;

namespace {

constexpr int minimumClientWidth = 121;

} // namespace

TShowMessageForm::TShowMessageForm(QWidget *parent)
    : QWidget(parent, SecondaryFormFlags | Qt::WindowStaysOnTopHint), Ui::TShowMessageForm()
{
}

void TShowMessageForm::setVisible(bool visible)
{
    if (visible && !hasControls())
        createControls();
    QWidget::setVisible(visible);
}

// Made when a message is first shown, not at start: most runs never show one.
void TShowMessageForm::createControls()
{
    setupUi(this);
    setFontPixelSize(this, 13);
    setFontPixelSize(OKButton, 11);
    setFixedSize(size());

    connect(OKButton, &QPushButton::clicked, this, handler(this, &TShowMessageForm::OKButtonClick));
}

void TShowMessageForm::ShowUserMessage(const AnsiString &text)
{
    if (!hasControls())
        createControls();
    setPrefixedText(Message, text.toUnicode());
    // The label takes the width of its one line of text; its height stays as laid out.
    Message->resize(Message->sizeHint().width(), Message->height());
    // Never narrower than laid out, as a window with a title bar cannot be: a short message
    // would otherwise cut the OK button off at both sides.
    const int clientWidth = std::max(Message->width() + 37, minimumClientWidth);
    setFixedSize(clientWidth, height());
    Message->move(clientWidth / 2 - Message->width() / 2, Message->y());
    OKButton->move(clientWidth / 2 - OKButton->width() / 2, OKButton->y());
    showWindow(this);
}

void TShowMessageForm::OKButtonClick()
{
    close();
}

void TShowMessageForm::showEvent(QShowEvent *event)
{
    centreOnFirstShow(this);
    QWidget::showEvent(event);
}
