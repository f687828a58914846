#include "Controls.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>

namespace {

// The item that was checked before the latest to be checked, seen before the group clears it.
class ExclusiveItems : public QActionGroup
{
public:
    using QActionGroup::QActionGroup;
    QPointer<QAction> previous;
};

// What a click flipped: the item's mark, and the mark its group took from another item.
void undoOwnFlip(QAction *item)
{
    auto *const group = dynamic_cast<ExclusiveItems *>(item->actionGroup());
    if (group && item->isChecked() && group->previous)
        group->previous->setChecked(true);
    else
        item->setChecked(!item->isChecked());
}

class MouseHook : public QObject
{
public:
    MouseHook(QWidget *control, QEvent::Type type, std::function<void()> callback)
        : QObject(control), m_control(control), m_type(type), m_callback(std::move(callback))
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The second press of a double click arrives as a double-click event: a press too.
        const bool press =
            m_type == QEvent::MouseButtonPress && event->type() == QEvent::MouseButtonDblClick;
        if (watched == m_control && (event->type() == m_type || press) && m_control->isEnabled()) {
            const auto *const mouse = static_cast<QMouseEvent *>(event);
            if (m_type == QEvent::MouseButtonPress || mouse->button() == Qt::LeftButton)
                fire(mouse);
        }
        return false;
    }

private:
    void fire(const QMouseEvent *mouse)
    {
        // A release counts as a click only over the control, as a button's click does.
        if (m_type == QEvent::MouseButtonRelease &&
            !m_control->rect().contains(mouse->position().toPoint()))
            return;
        m_callback();
    }

    QWidget *m_control;
    QEvent::Type m_type;
    std::function<void()> m_callback;
};

} // namespace

void hookClick(QWidget *control, std::function<void()> onClick)
{
    new MouseHook(control, QEvent::MouseButtonRelease, std::move(onClick));
}

void hookDoubleClick(QWidget *control, std::function<void()> onDoubleClick)
{
    new MouseHook(control, QEvent::MouseButtonDblClick, std::move(onDoubleClick));
}

void hookMouseDown(QWidget *control, std::function<void()> onMouseDown)
{
    new MouseHook(control, QEvent::MouseButtonPress, std::move(onMouseDown));
}

void hookItemClick(QAction *item, std::function<void()> onClick)
{
    QObject::connect(item, &QAction::triggered, item, [item, onClick = std::move(onClick)] {
        if (item->isCheckable())
            undoOwnFlip(item);
        onClick();
    });
}

QActionGroup *exclusiveItems(QObject *parent, const QList<QAction *> &items)
{
    auto *const group = new ExclusiveItems(parent);
    // Optional: a click on the checked item unchecks it as well, so every click flips its item
    // and is undone alike.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction *const item : items) {
        // Connected before the group connects, so that it runs first.
        QObject::connect(item, &QAction::changed, group, [group, item] {
            if (item->isChecked() && group->checkedAction() != item)
                group->previous = group->checkedAction();
        });
        group->addAction(item);
    }
    return group;
}
