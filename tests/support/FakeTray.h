#pragma once

#include "TrayIcon.h"

#include <QIcon>
#include <QString>

#include <chrono>

class QMenu;

// A notification area that records what the tray icon shows in it; the offscreen platform has
// none. Refuses the icon while unavailable, and asks to be waited for as long as wait says.
class FakeTray : public TrayBackend
{
public:
    bool available = true;
    bool shown = false;
    int toolTipCalls = 0;
    QString toolTip;
    QIcon icon;
    QString label;
    QMenu *menu = nullptr;
    std::chrono::milliseconds wait{};

    bool add(const QIcon &i, const QString &t) override
    {
        if (!available)
            return false;
        shown = true;
        icon = i;
        toolTip = t;
        return true;
    }
    void remove() override { shown = false; }
    void setIcon(const QIcon &i) override { icon = i; }
    void setToolTip(const QString &t) override
    {
        ++toolTipCalls;
        toolTip = t;
    }
    void setLabel(const QString &l) override { label = l; }
    void setMenu(QMenu *m) override { menu = m; }
    std::chrono::milliseconds areaWait() const override { return wait; }
};
