#pragma once

#include "Forms.h"

#include <QAction>
#include <QActionGroup>
#include <QWidget>

#include <functional>

// Small stand-ins for control events that Qt's widgets do not give in the form the program
// relies on. Each hook is owned by the control it watches.

// A left click (press and release on the control) and a double click on any widget, such as a
// picture label.
void hookClick(QWidget *control, std::function<void()> onClick);
void hookDoubleClick(QWidget *control, std::function<void()> onDoubleClick);

// A mouse button of any kind going down on an enabled control, before the control itself sees
// it: a button's own command runs only after this. Every press counts, the second of a double
// click too.
void hookMouseDown(QWidget *control, std::function<void()> onMouseDown);

// A menu item's click. A checkable QAction flips its own check mark before it reports the
// trigger; the program's menu items change their marks only through their handlers, so the flip
// is undone first, and with it what the item's group did of it (the mark it took from another
// item comes back).
void hookItemClick(QAction *item, std::function<void()> onClick);

// Items of which at most one is checked: checking one clears the others. Items taken into it
// before hookItemClick is called on them.
QActionGroup *exclusiveItems(QObject *parent, const QList<QAction *> &items);

template <typename Form> void hookClick(QWidget *control, Form *form, void (Form::*method)())
{
    hookClick(control, handler(form, method));
}
template <typename Form> void hookDoubleClick(QWidget *control, Form *form, void (Form::*method)())
{
    hookDoubleClick(control, handler(form, method));
}
template <typename Form> void hookMouseDown(QWidget *control, Form *form, void (Form::*method)())
{
    hookMouseDown(control, handler(form, method));
}
template <typename Form> void hookItemClick(QAction *item, Form *form, void (Form::*method)())
{
    hookItemClick(item, handler(form, method));
}
