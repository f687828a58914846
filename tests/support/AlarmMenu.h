#pragma once

// The alarms as a user finds them, in the Alarm sound submenu: tests walk it instead of naming
// each alarm, so that an alarm added to the program is tested as the others are.

#include "Unit1.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

using namespace Qt::StringLiterals;

inline QList<QAction *> alarmItems()
{
    const auto *const submenu = Form1->findChild<QAction *>(u"Alarmsound1"_s);
    return submenu && submenu->menu() ? submenu->menu()->actions() : QList<QAction *>();
}

// Chooses the alarm as a click on its item does; an item that asks for a file in the open
// dialog gets chosenFile, confirmed.
inline void chooseAlarm(QAction *item, const QString &chosenFile)
{
    QTimer::singleShot(0, Form1, [chosenFile] {
        if (auto *const dialog = Form1->findChild<QFileDialog *>(); dialog && dialog->isVisible()) {
            dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(chosenFile);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    item->trigger();
    // Without a dialog the answer is still due: let it find none now, not in a later dialog.
    QCoreApplication::processEvents();
}
