#include "Forms.h"
#include "SysUtils.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

class FakeBackend : public TrayBackend
{
public:
    bool available = true;
    bool shown = false;
    int toolTipCalls = 0;
    QString toolTip;
    QIcon icon;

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
};

QIcon coloured(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void visible_addsIconWithHintAndPicture();
    void noNotificationArea_throws_data();
    void noNotificationArea_throws();
    void setHint_data();
    void setHint();
    void setIconIndex_showsPictureAtOnce_data();
    void setIconIndex_showsPictureAtOnce();
    void minimise_hidesProgramWindowsOnly_restoreShowsThemAgain_data();
    void minimise_hidesProgramWindowsOnly_restoreShowsThemAgain();
    void minimise_withoutIcon_onlyMinimises();
    void restore_notMinimised_bringsMainWindowToFront();
    void rightRelease_popsMenuAtCursor();
    void hideAndDestroy_removeIcon();

private:
    TTrayIcon *makeTray();
    void showWindows();

    std::unique_ptr<TApplication> app;
    std::unique_ptr<FakeBackend> fake;
    // The program's windows: the main one owns the tray icon; one more shown, one never shown.
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<QWidget> otherWindow;
    std::unique_ptr<QWidget> hiddenWindow;
    QList<QIcon> icons;
};

void TestTrayIcon::init()
{
    app = std::make_unique<TApplication>();
    Application = app.get();
    fake = std::make_unique<FakeBackend>();
    TTrayIcon::installBackend(fake.get());
    mainWindow = std::make_unique<QWidget>();
    mainWindow->setWindowTitle(u"main"_s);
    otherWindow = std::make_unique<QWidget>();
    otherWindow->setWindowTitle(u"other"_s);
    hiddenWindow = std::make_unique<QWidget>();
    hiddenWindow->setWindowTitle(u"hidden"_s);
    icons = {coloured(Qt::blue), coloured(Qt::red), coloured(Qt::yellow), coloured(Qt::white)};
}

void TestTrayIcon::cleanup()
{
    hiddenWindow.reset();
    otherWindow.reset();
    mainWindow.reset();
    TTrayIcon::installBackend(nullptr);
    fake.reset();
    Application = nullptr;
    app.reset();
}

// Owned by the main window, as in the program.
TTrayIcon *TestTrayIcon::makeTray()
{
    auto *const tray = new TTrayIcon(mainWindow.get());
    tray->SetIcons(icons);
    tray->SetHint(u"Quorvale"_s);
    return tray;
}

void TestTrayIcon::showWindows()
{
    mainWindow->setGeometry(0, 0, 120, 60);
    mainWindow->show();
    otherWindow->setGeometry(200, 0, 120, 60);
    otherWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.get()));
    QVERIFY(QTest::qWaitForWindowExposed(otherWindow.get()));
}

void TestTrayIcon::visible_addsIconWithHintAndPicture()
{
    TTrayIcon *const tray = makeTray();
    tray->SetIconIndex(2);
    QVERIFY(!fake->shown);
    tray->SetVisible(true);
    QVERIFY(tray->Visible());
    QVERIFY(fake->shown);
    QCOMPARE(fake->toolTip, u"Quorvale"_s);
    QCOMPARE(fake->icon.cacheKey(), icons[2].cacheKey());
}

void TestTrayIcon::noNotificationArea_throws_data()
{
    QTest::addColumn<bool>("realBackend");
    // Offscreen has no notification area, so the real icon cannot be added either.
    QTest::newRow("real QSystemTrayIcon offscreen") << true;
    QTest::newRow("backend refuses") << false;
}

void TestTrayIcon::noNotificationArea_throws()
{
    QFETCH(bool, realBackend);
    if (realBackend)
        TTrayIcon::installBackend(nullptr);
    fake->available = false;
    TTrayIcon *const tray = makeTray();
    try {
        tray->SetVisible(true);
        QFAIL("no exception");
    } catch (const EOutOfResources &e) {
        QCOMPARE(e.Message(), u"Cannot Create System Shell Notification Icon"_s);
    }
    QVERIFY(!tray->Visible());
}

void TestTrayIcon::setHint_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("taken");
    QTest::newRow("equal text ignored") << u"Quorvale"_s << false;
    QTest::newRow("new text taken") << u"Quorvale - 1:30"_s << true;
    QTest::newRow("empty text taken") << QString() << true;
    QTest::newRow("63 characters taken") << QString(63, u'x') << true;
    QTest::newRow("64 characters ignored") << QString(64, u'x') << false;
    QTest::newRow("200 characters ignored") << QString(200, u'x') << false;
    QTest::newRow("63 Cyrillic characters taken") << QString(63, QChar(0x0416)) << true;
    QTest::newRow("64 Cyrillic characters ignored") << QString(64, QChar(0x0416)) << false;
}

void TestTrayIcon::setHint()
{
    QFETCH(QString, hint);
    QFETCH(bool, taken);
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    tray->SetHint(hint);
    const QString expected = taken ? hint : u"Quorvale"_s;
    QCOMPARE(tray->Hint(), expected);
    QCOMPARE(fake->toolTip, expected);
    QCOMPARE(fake->toolTipCalls, taken ? 1 : 0);
}

void TestTrayIcon::setIconIndex_showsPictureAtOnce_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::newRow("first frame") << QList<int>{1};
    QTest::newRow("last frame") << QList<int>{3};
    QTest::newRow("flash then rest") << QList<int>{1, 2, 3, 0};
}

void TestTrayIcon::setIconIndex_showsPictureAtOnce()
{
    QFETCH(QList<int>, indexes);
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    for (const int index : indexes) {
        tray->SetIconIndex(index);
        QCOMPARE(tray->IconIndex(), index);
        QCOMPARE(fake->icon.cacheKey(), icons[index].cacheKey());
    }
}

void TestTrayIcon::minimise_hidesProgramWindowsOnly_restoreShowsThemAgain_data()
{
    QTest::addColumn<bool>("byLeftRelease");
    QTest::newRow("left release on the icon") << true;
    QTest::newRow("Restore()") << false;
}

void TestTrayIcon::minimise_hidesProgramWindowsOnly_restoreShowsThemAgain()
{
    QFETCH(bool, byLeftRelease);
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    showWindows();
    // The tray icon's own window is a top-level window too; it must stay where it is.
    QWidget iconWindow(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    iconWindow.setGeometry(700, 0, 16, 16);
    iconWindow.show();

    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(!mainWindow->isVisible());
    QVERIFY(!otherWindow->isVisible());
    QVERIFY(!hiddenWindow->isVisible());
    QVERIFY(iconWindow.isVisible());
    QVERIFY(fake->shown);

    for (int click = 0; click < 2; ++click) {
        if (byLeftRelease)
            fake->onRelease(TrayBackend::Release::Left);
        else
            tray->Restore();
        QVERIFY(mainWindow->isVisible());
        QVERIFY(!mainWindow->isMinimized());
        QVERIFY(otherWindow->isVisible());
        QVERIFY(!hiddenWindow->isVisible());
        QVERIFY(iconWindow.isVisible());
    }
    QTRY_COMPARE(QApplication::activeWindow(), mainWindow.get());

    // A second round works the same way.
    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(!mainWindow->isVisible());
    QVERIFY(!otherWindow->isVisible());
    tray->Restore();
    QVERIFY(mainWindow->isVisible());
    QVERIFY(otherWindow->isVisible());
    QVERIFY(!hiddenWindow->isVisible());
}

void TestTrayIcon::minimise_withoutIcon_onlyMinimises()
{
    const TTrayIcon *const tray = makeTray();
    QVERIFY(!tray->Visible());
    showWindows();
    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(mainWindow->isVisible());
    QVERIFY(otherWindow->isVisible());
    QVERIFY(!app->IsMinimized());
}

void TestTrayIcon::restore_notMinimised_bringsMainWindowToFront()
{
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    showWindows();
    otherWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(otherWindow.get()));
    tray->Restore();
    QTRY_COMPARE(QApplication::activeWindow(), mainWindow.get());
    QVERIFY(otherWindow->isVisible());
    QVERIFY(!hiddenWindow->isVisible());
}

void TestTrayIcon::rightRelease_popsMenuAtCursor()
{
    TTrayIcon *const tray = makeTray();
    QMenu menu(mainWindow.get());
    menu.addAction(u"Restore"_s);
    menu.addAction(u"Exit"_s);
    tray->SetPopupMenu(&menu);
    tray->SetVisible(true);
    showWindows();

    const QPoint cursor(300, 200);
    QCursor::setPos(cursor);
    QTRY_COMPARE(QCursor::pos(), cursor);
    fake->onRelease(TrayBackend::Release::Right);
    QTRY_VERIFY(menu.isVisible());
    QCOMPARE(menu.geometry().topLeft(), cursor);
    // Right release does not restore anything.
    QVERIFY(!hiddenWindow->isVisible());
    menu.close();
}

void TestTrayIcon::hideAndDestroy_removeIcon()
{
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    tray->SetVisible(false);
    QVERIFY(!fake->shown);
    QVERIFY(!tray->Visible());

    tray->SetVisible(true);
    QVERIFY(fake->shown);
    delete tray;
    QVERIFY(!fake->shown);
    // A click that reaches the backend late has nobody left to call.
    QVERIFY(!fake->onRelease);
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
