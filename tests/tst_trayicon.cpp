/*
 * Exercises the tray icon from both ends without a real desktop. The first group of tests drives
 * TTrayIcon through its setters and window state changes, reads what arrived in the installed fake
 * backend, and plays the desktop's part by calling the fake's callbacks. The second group calls
 * the D-Bus menu exporter and the StatusNotifierItem directly as plain objects, the way a host
 * would over the bus. A new application, backend and set of windows is built before each test row
 * and taken down after it, in an order that matters because the backend is installed by raw
 * pointer.
 */
#include "DBusMenu.h"
#include "Forms.h"
#include "StatusNotifierItem.h"
#include "SysUtils.h"
#include "TrayIcon.h"
#include "support/FakeTray.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the error dialog: it keeps the texts in order of arrival and returns at once, so a
// test can wait for an error without a modal window blocking it. The title is dropped.
class RecordingMessageBox : public MessageBoxService
{
public:
    QStringList texts;
    void showError(const QString &, const QString &text) override { texts.append(text); }
};

// Each call makes a separate icon with its own cacheKey, which copies of that icon share. The
// tests tell by that key which picture the backend holds, as QIcon has no comparison operator.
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
    void initTestCase();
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
    void noAreaYet_waitsWithTheEventLoopRunning_data();
    void noAreaYet_waitsWithTheEventLoopRunning();
    void areaLost_windowsComeBack_minimiseOnlyMinimises();
    void label_andMenu_reachTheBackend();

    void dbusMenuLabel_data();
    void dbusMenuLabel();
    void dbusMenu_layoutOfTheActions();
    void dbusMenu_depthAndPropertyNames_data();
    void dbusMenu_depthAndPropertyNames();
    void dbusMenu_click_data();
    void dbusMenu_click();
    void dbusMenu_renamed_oneLayoutUpdate();
    void dbusMenu_deletedAction_leavesTheMenu();

    void sniPixmaps_everySizeInNetworkByteOrder();
    void sni_toolTipLabelAndIcon_announced();
    void sni_clicksReachTheProgram();

private:
    TTrayIcon *makeTray();
    void showWindows();

    std::unique_ptr<TApplication> app;
    // Owned here, while TTrayIcon gets only the raw pointer. It must stay alive for as long as it
    // is installed.
    std::unique_ptr<FakeTray> fake;
    // The program's windows: the main one owns the tray icon; one more shown, one never shown.
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<QWidget> otherWindow;
    // Proves that restoring brings back the windows that minimising hid, and not simply every
    // window there is.
    std::unique_ptr<QWidget> hiddenWindow;
    // The position in this list is the index given to SetIconIndex, so valid indexes here run from
    // 0 to 3.
    QList<QIcon> icons;
};

// Runs once, ahead of the first init(). Qt keeps its shared session bus connection after opening
// it, so the address has to be replaced before anything asks for the bus.
void TestTrayIcon::initTestCase()
{
    // The real backend must not find the notification area of the desktop the tests run on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
}

// Runs before every data row, but after the _data() function of the test, so data rows cannot use
// the icons or windows made here. That is why they carry indexes and flags instead.
void TestTrayIcon::init()
{
    app = std::make_unique<TApplication>();
    Application = app.get();
    fake = std::make_unique<FakeTray>();
    // Installed before any tray exists, so a tray from makeTray() never meets the real backend
    // unless a test asks for it.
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
    // Windows go first: the main window deletes the tray it owns, and a visible tray takes its
    // icon off the backend as it dies. The fake must still be installed and alive at that point.
    hiddenWindow.reset();
    otherWindow.reset();
    mainWindow.reset();
    // Uninstalled before it is freed, so TTrayIcon is not left holding a pointer to a deleted
    // backend.
    TTrayIcon::installBackend(nullptr);
    fake.reset();
    Application = nullptr;
    app.reset();
}

// Owned by the main window, as in the program.
TTrayIcon *TestTrayIcon::makeTray()
{
    // The tray is returned not yet visible. Its hint therefore reaches the fake together with the
    // icon when it is shown, and is not counted in toolTipCalls.
    auto *const tray = new TTrayIcon(mainWindow.get());
    tray->SetIcons(icons);
    tray->SetHint(u"Quorvale"_s);
    return tray;
}

void TestTrayIcon::showWindows()
{
    // The windows lie side by side, x from 0 to 119 and from 200 to 319, so neither covers the
    // other while the test waits for both to be exposed.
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
    // Chosen before the icon is shown, to check that adding it uses the current index and not the
    // first picture.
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
    QTest::newRow("real backend offscreen") << true;
    QTest::newRow("backend refuses") << false;
}

// The fake's wait is left at its default here, so a missing area is an exception straight from
// SetVisible. With a wait set, as in noAreaYet_waitsWithTheEventLoopRunning, the call returns and
// the failure comes later.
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
        // The exception text has no full stop, while the same error shown in a message box ends
        // with one.
        QCOMPARE(e.Message(), u"Cannot Create System Shell Notification Icon"_s);
    }
    // A failed attempt must not leave the tray believing that it is shown.
    QVERIFY(!tray->Visible());
}

void TestTrayIcon::setHint_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("taken");
    // makeTray() has already set this text, so setting it again must not reach the backend.
    QTest::newRow("equal text ignored") << u"Quorvale"_s << false;
    QTest::newRow("new text taken") << u"Quorvale - 1:30"_s << true;
    QTest::newRow("empty text taken") << QString() << true;
    // The limit is 63 characters, and a longer text is refused whole, not cut: after 64 characters
    // the hint is still "Quorvale".
    QTest::newRow("63 characters taken") << QString(63, u'x') << true;
    QTest::newRow("64 characters ignored") << QString(64, u'x') << false;
    QTest::newRow("200 characters ignored") << QString(200, u'x') << false;
    // These 63 letters take 126 bytes in UTF-8 and are still accepted, so the limit counts
    // characters and not bytes.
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
    // Counts changes made after the icon was shown. An ignored hint gives 0, which also shows that
    // neither makeTray() nor SetVisible() adds to the count.
    QCOMPARE(fake->toolTipCalls, taken ? 1 : 0);
}

void TestTrayIcon::setIconIndex_showsPictureAtOnce_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::newRow("first frame") << QList<int>{1};
    QTest::newRow("last frame") << QList<int>{3};
    // Ends on index 0, so going back to an earlier picture is covered as well as moving forward.
    QTest::newRow("flash then rest") << QList<int>{1, 2, 3, 0};
}

void TestTrayIcon::setIconIndex_showsPictureAtOnce()
{
    QFETCH(QList<int>, indexes);
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    // The checks follow each call with no turn of the event loop between, so the picture has to
    // reach the backend inside SetIconIndex itself.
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

    // Minimising the main window is the trigger for sending the program to the tray. The checks
    // below run without an event loop turn, so the hiding is done within the state change.
    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(!mainWindow->isVisible());
    QVERIFY(!otherWindow->isVisible());
    QVERIFY(!hiddenWindow->isVisible());
    QVERIFY(iconWindow.isVisible());
    QVERIFY(fake->shown);

    // The second pass finds the program already restored. It must change nothing, and above all
    // must not show the window that was never shown.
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
    // Activation is granted by the window system some time later, so it is waited for, unlike
    // visibility.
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
    // Qt still calls a minimised window visible, so isVisible() tells plain minimising from hiding
    // in the tray.
    QVERIFY(mainWindow->isVisible());
    QVERIFY(otherWindow->isVisible());
    // This is the state of the whole application, which stays false when just the main window is
    // minimised.
    QVERIFY(!app->IsMinimized());
}

void TestTrayIcon::restore_notMinimised_bringsMainWindowToFront()
{
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    showWindows();
    // Gives the other window the focus first, otherwise the main window might be active already
    // and the check after Restore() would prove nothing.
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
    // The menu has a parent but lives on the stack. It is destroyed at the end of the test, before
    // cleanup() deletes the main window, so it is not deleted twice.
    QMenu menu(mainWindow.get());
    menu.addAction(u"Restore"_s);
    menu.addAction(u"Exit"_s);
    tray->SetPopupMenu(&menu);
    tray->SetVisible(true);
    showWindows();

    // Leaves room for the menu to the right and below. Near a screen edge QMenu moves itself to
    // fit, and its corner would no longer match the cursor.
    const QPoint cursor(300, 200);
    QCursor::setPos(cursor);
    // The cursor may move with a delay, and the menu opens wherever it is at the moment of the
    // release.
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
    // Deleted while visible, so the destructor has to remove the icon. Deleting a child also takes
    // it out of its parent, so the main window will not delete it again.
    delete tray;
    QVERIFY(!fake->shown);
    // A click that reaches the backend late has nobody left to call.
    QVERIFY(!fake->onRelease);
}

void TestTrayIcon::noAreaYet_waitsWithTheEventLoopRunning_data()
{
    // waitMs is how long the tray may wait for an area. appearsAfterMs is when the fake gets one,
    // with -1 meaning never.
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("appearsAfterMs");
    QTest::addColumn<bool>("added");
    // The area appears from a timer: only a running event loop lets it.
    QTest::newRow("area appears while waiting") << 60000 << 300 << true;
    // Even a timer of 0 ms fires only on the next event loop turn, after SetVisible has returned.
    // The 60000 ms wait is far longer than the five seconds QTRY_VERIFY allows, so in the first
    // two rows it cannot run out.
    QTest::newRow("area appears at once") << 60000 << 0 << true;
    // Here 500 ms does run out within the five seconds of QTRY_COMPARE, so the failure is seen.
    QTest::newRow("no area in time") << 500 << -1 << false;
}

void TestTrayIcon::noAreaYet_waitsWithTheEventLoopRunning()
{
    QFETCH(int, waitMs);
    QFETCH(int, appearsAfterMs);
    QFETCH(bool, added);
    RecordingMessageBox box;
    app->installMessageBoxService(&box);
    fake->available = false;
    fake->wait = std::chrono::milliseconds(waitMs);
    FakeTray *const backend = fake.get();
    // The timer ends with this case: a row whose area never gets waited for must not leave it
    // to fire into the next case, after its backend is gone.
    const QObject appearance;
    if (appearsAfterMs >= 0)
        QTimer::singleShot(appearsAfterMs, &appearance, [backend] { backend->available = true; });
    TTrayIcon *const tray = makeTray();
    tray->SetIconIndex(1);
    // The window shows meanwhile: nothing waits for the area.
    tray->SetVisible(true);
    mainWindow->show();
    // Holds in each row, since no events have run yet: SetVisible neither blocked nor threw
    // although the area is missing.
    QVERIFY(!fake->shown);
    if (added) {
        QTRY_VERIFY(fake->shown);
        QCOMPARE(fake->toolTip, u"Quorvale"_s);
        QCOMPARE(fake->icon.cacheKey(), icons[1].cacheKey());
        QVERIFY(tray->Visible());
        QVERIFY(mainWindow->isVisible());
        QVERIFY(box.texts.isEmpty());
    } else {
        // As a start that failed: the window goes and the error is shown.
        QTRY_COMPARE(box.texts, QStringList{u"Cannot Create System Shell Notification Icon."_s});
        QVERIFY(!fake->shown);
        QVERIFY(!tray->Visible());
        QVERIFY(!mainWindow->isVisible());
    }
    // The box is a local while the application lives until cleanup(), so the pointer is taken back
    // before the box goes.
    app->installMessageBoxService(nullptr);
}

void TestTrayIcon::areaLost_windowsComeBack_minimiseOnlyMinimises()
{
    TTrayIcon *const tray = makeTray();
    tray->SetVisible(true);
    showWindows();
    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(!mainWindow->isVisible());

    // The tray went for good while the program was in it: its windows come back.
    fake->onAreaChanged(false);
    // The windows are back as soon as the callback returns. With no icon left to click, the user
    // would otherwise have no way to reach them.
    QVERIFY(mainWindow->isVisible());
    QVERIFY(otherWindow->isVisible());
    QVERIFY(!app->IsMinimized());
    // With no tray, minimising leaves the windows where a window list finds them.
    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(otherWindow->isVisible());
    QVERIFY(!app->IsMinimized());

    // A tray that comes takes the program again.
    mainWindow->setWindowState(Qt::WindowNoState);
    // The window was set back to normal first, because minimising one that is already minimised is
    // no change of state and would not be noticed.
    fake->onAreaChanged(true);
    mainWindow->setWindowState(Qt::WindowMinimized);
    QVERIFY(!otherWindow->isVisible());
    QVERIFY(app->IsMinimized());
    tray->Restore();
    QVERIFY(mainWindow->isVisible());
}

void TestTrayIcon::label_andMenu_reachTheBackend()
{
    TTrayIcon *const tray = makeTray();
    QMenu menu;
    tray->SetPopupMenu(&menu);
    // The menu is passed on at once, although the icon is not visible yet.
    QCOMPARE(fake->menu, &menu);
    // Kept by the backend before the icon is shown, and changed while it is.
    tray->SetLabel(u"Quorvale - 0:30"_s);
    QCOMPARE(fake->label, u"Quorvale - 0:30"_s);
    tray->SetVisible(true);
    tray->SetLabel(u"Quorvale - 0:29"_s);
    QCOMPARE(tray->Label(), u"Quorvale - 0:29"_s);
    QCOMPARE(fake->label, u"Quorvale - 0:29"_s);
    tray->SetLabel(QString());
    QCOMPARE(fake->label, QString());
}

// --- The menu as a D-Bus menu ----------------------------------------------------------------

namespace {

// A host's view of one entry: its label (or its type) and its other properties.
QString describe(const DBusMenuLayoutItem &item)
{
    // The parts follow the order of the property keys, which is alphabetical in the expected
    // strings: a disabled entry reads "enabled=false label=About Quorvale". An entry with no
    // properties gives an empty string.
    QStringList parts;
    for (auto it = item.properties.cbegin(); it != item.properties.cend(); ++it)
        parts.append(it.key() + u'=' + it.value().toString());
    return parts.join(u' ');
}

QStringList describeChildren(const DBusMenuLayoutItem &item)
{
    // Goes one level down. The entries of a submenu need a call of their own on that child.
    QStringList entries;
    for (const DBusMenuLayoutItem &child : item.children)
        entries.append(describe(child));
    return entries;
}

// The label is the D-Bus form, such as "_Language", not the "&Language" of the action. The result
// points into item and is good only until that layout is filled again or destroyed; it is null
// when no child matches.
const DBusMenuLayoutItem *childLabelled(const DBusMenuLayoutItem &item, const QString &label)
{
    for (const DBusMenuLayoutItem &child : item.children) {
        if (child.properties.value(u"label"_s).toString() == label)
            return &child;
    }
    return nullptr;
}

// A menu with the kinds of entries a menu has.
struct SampleMenu
{
    // Members are created in the order they are declared, so that order is also the order of the
    // menu entries, and menu has to come before the actions added to it.
    QMenu menu;
    QMenu language{u"&Language"_s};
    // Exclusive by default, which makes its actions radio entries. It is declared after its parent
    // menu and so destroyed before it.
    QActionGroup languages{&language};
    QAction *restore = menu.addAction(u"&Restore"_s);
    QAction *about = menu.addAction(u"About Quorvale"_s);
    QAction *separator = menu.addSeparator();
    QAction *ticks = menu.addAction(u"Ticks"_s);
    QAction *hidden = menu.addAction(u"Hidden"_s);
    QAction *exit = menu.addAction(u"Exit"_s);

    SampleMenu()
    {
        // Being the default action adds no property of its own: the expected layout has just the
        // label for this entry.
        menu.setDefaultAction(restore);
        about->setEnabled(false);
        // Checkable but in no group, so it is exported as a check mark and not as a radio entry.
        ticks->setCheckable(true);
        ticks->setChecked(true);
        hidden->setVisible(false);
        for (const QString &name : {u"English"_s, u"Russian"_s}) {
            QAction *const item = language.addAction(name);
            item->setCheckable(true);
            languages.addAction(item);
        }
        // Checks Russian, so English is exported with toggle-state 0 and Russian with 1.
        language.actions().constLast()->setChecked(true);
        // Put in front of Exit, which makes the submenu the sixth of seven entries. insertMenu
        // does not take ownership, so language remains a member to be destroyed here.
        menu.insertMenu(exit, &language);
    }
};

} // namespace

// Qt marks a mnemonic with "&" and writes a literal one as "&&"; a D-Bus menu uses "_" and "__" in
// the same way. So "&Restore" becomes "_Restore", "&&" shrinks to a single "&", and an underscore
// in the text has to be doubled.
void TestTrayIcon::dbusMenuLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << u"Exit"_s << u"Exit"_s;
    QTest::newRow("mnemonic") << u"&Restore"_s << u"_Restore"_s;
    QTest::newRow("mnemonic inside") << u"E&xit"_s << u"E_xit"_s;
    QTest::newRow("literal ampersand") << u"Salt && pepper"_s << u"Salt & pepper"_s;
    QTest::newRow("underscore") << u"snake_case"_s << u"snake__case"_s;
    QTest::newRow("Cyrillic mnemonic") << u"&Выход"_s << u"_Выход"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestTrayIcon::dbusMenuLabel()
{
    QFETCH(QString, text);
    QFETCH(QString, label);
    QCOMPARE(DBusMenuExporter::label(text), label);
}

void TestTrayIcon::dbusMenu_layoutOfTheActions()
{
    SampleMenu sample;
    DBusMenuExporter exporter(&sample.menu);
    QCOMPARE(exporter.version(), 3u);
    QCOMPARE(exporter.status(), u"normal"_s);
    QCOMPARE(exporter.textDirection(), u"ltr"_s);

    DBusMenuLayoutItem root;
    // Id 0 is the menu itself, depth -1 means all levels, and an empty name list asks for every
    // property.
    exporter.GetLayout(0, -1, {}, root);
    QCOMPARE(root.id, 0);
    QCOMPARE(root.properties.value(u"children-display"_s).toString(), u"submenu"_s);
    // Properties at their default value are left out, so an ordinary entry has only its label, and
    // "enabled" or "visible" appears just when false. A hidden action keeps its place in the
    // layout.
    const QStringList expected = {
        u"label=_Restore"_s,
        u"enabled=false label=About Quorvale"_s,
        u"type=separator"_s,
        u"label=Ticks toggle-state=1 toggle-type=checkmark"_s,
        u"label=Hidden visible=false"_s,
        u"children-display=submenu label=_Language"_s,
        u"label=Exit"_s,
    };
    QCOMPARE(describeChildren(root), expected);
    const DBusMenuLayoutItem *const language = childLabelled(root, u"_Language"_s);
    QVERIFY(language);
    QCOMPARE(describeChildren(*language),
             QStringList({u"label=English toggle-state=0 toggle-type=radio"_s,
                          u"label=Russian toggle-state=1 toggle-type=radio"_s}));

    // Every entry has an id of its own, the same at every reading.
    QList<int> ids;
    for (const DBusMenuLayoutItem &child : root.children)
        ids.append(child.id);
    for (const DBusMenuLayoutItem &child : language->children)
        ids.append(child.id);
    // Id 0 belongs to the root, so no entry may have it.
    QVERIFY(!ids.contains(0));
    // A set drops duplicates: the 7 top entries and 2 languages must still be 9 ids after the
    // conversion.
    QCOMPARE(QSet<int>(ids.cbegin(), ids.cend()).size(), ids.size());
    DBusMenuLayoutItem again;
    exporter.GetLayout(0, -1, {}, again);
    QCOMPARE(again.children.constFirst().id, root.children.constFirst().id);

    // No entry has the id 9999. It is left out of the answer without spoiling the entry asked for
    // along with it.
    const DBusMenuItemList group =
        exporter.GetGroupProperties({root.children.constFirst().id, 9999}, {});
    QCOMPARE(group.size(), 1);
    QCOMPARE(group.constFirst().properties.value(u"label"_s).toString(), u"_Restore"_s);
    QCOMPARE(exporter.GetProperty(root.children.constLast().id, u"label"_s).variant().toString(),
             u"Exit"_s);
}

void TestTrayIcon::dbusMenu_depthAndPropertyNames_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("languageEntries");
    const QStringList all = {u"label=_Restore"_s,
                             u"enabled=false label=About Quorvale"_s,
                             u"type=separator"_s,
                             u"label=Ticks toggle-state=1 toggle-type=checkmark"_s,
                             u"label=Hidden visible=false"_s,
                             u"children-display=submenu label=_Language"_s,
                             u"label=Exit"_s};
    // The submenu still announces itself with children-display although its own entries are not
    // sent, so a host knows that there is more to ask for.
    QTest::newRow("the top level only") << 1 << QStringList() << all << 0;
    QTest::newRow("the menu alone") << 0 << QStringList() << QStringList() << 0;
    // The separator has no label, so once the properties are filtered it is an empty string, but
    // it still holds its place in the list.
    QTest::newRow("labels only") << -1 << QStringList{u"label"_s}
                                 << QStringList{u"label=_Restore"_s, u"label=About Quorvale"_s,
                                                QString(),           u"label=Ticks"_s,
                                                u"label=Hidden"_s,   u"label=_Language"_s,
                                                u"label=Exit"_s}
                                 << 2;
}

void TestTrayIcon::dbusMenu_depthAndPropertyNames()
{
    QFETCH(int, depth);
    QFETCH(QStringList, names);
    QFETCH(QStringList, entries);
    QFETCH(int, languageEntries);
    SampleMenu sample;
    DBusMenuExporter exporter(&sample.menu);
    DBusMenuLayoutItem root;
    exporter.GetLayout(0, depth, names, root);
    QCOMPARE(describeChildren(root), entries);
    // At depth 0 there are no children to search, so this check is skipped for that row.
    if (const DBusMenuLayoutItem *const language = childLabelled(root, u"_Language"_s))
        QCOMPARE(language->children.size(), languageEntries);
}

void TestTrayIcon::dbusMenu_click_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("triggered");
    QTest::newRow("click on Exit") << u"Exit"_s << u"clicked"_s << true;
    QTest::newRow("click on Restore") << u"_Restore"_s << u"clicked"_s << true;
    QTest::newRow("pointer over Exit") << u"Exit"_s << u"hovered"_s << false;
    QTest::newRow("click on a disabled entry") << u"About Quorvale"_s << u"clicked"_s << false;
    // The submenu's own action sits in the menu like the others, but a click on it must not
    // trigger it.
    QTest::newRow("click on a submenu") << u"_Language"_s << u"clicked"_s << false;
}

void TestTrayIcon::dbusMenu_click()
{
    QFETCH(QString, entry);
    QFETCH(QString, event);
    QFETCH(bool, triggered);
    SampleMenu sample;
    DBusMenuExporter exporter(&sample.menu);
    DBusMenuLayoutItem root;
    exporter.GetLayout(0, -1, {}, root);
    const DBusMenuLayoutItem *const item = childLabelled(root, entry);
    QVERIFY(item);
    QList<QAction *> fired;
    // Covers the top level of the menu, the submenu's own action included, so a wrong trigger on
    // any of these entries would be recorded too.
    for (QAction *const action : sample.menu.actions())
        connect(action, &QAction::triggered, this, [&fired, action] { fired.append(action); });

    exporter.Event(item->id, event, QDBusVariant(0), 0);
    // Triggered after the host has its answer: the action may end the program.
    QVERIFY(fired.isEmpty());
    if (triggered) {
        QTRY_COMPARE(fired.size(), 1);
        // The action has the Qt text, "&Restore", so it is converted to "_Restore" before it is
        // compared with the entry.
        QCOMPARE(DBusMenuExporter::label(fired.constFirst()->text()), entry);
    } else {
        // Gives a queued trigger the chance to run; without this the list would be empty whether
        // or not one was pending.
        QCoreApplication::processEvents();
        QVERIFY(fired.isEmpty());
    }

    fired.clear();
    const QList<int> errors = exporter.EventGroup(
        {{item->id, event, QDBusVariant(0), 0}, {9999, u"clicked"_s, QDBusVariant(0), 0}});
    // The result lists the ids that were not found. The unknown id does not stop the other event
    // from working, and a click on a disabled entry is not reported as an error.
    QCOMPARE(errors, QList<int>{9999});
    QCoreApplication::processEvents();
    QCOMPARE(fired.size(), triggered ? 1 : 0);
}

void TestTrayIcon::dbusMenu_renamed_oneLayoutUpdate()
{
    SampleMenu sample;
    DBusMenuExporter exporter(&sample.menu);
    DBusMenuLayoutItem before;
    // The revision number the host knows so far. Any later announcement has to be higher for the
    // host to read the menu again.
    const uint revision = exporter.GetLayout(0, -1, {}, before);
    QSignalSpy updates(&exporter, &DBusMenuExporter::LayoutUpdated);

    // A language switch renames every entry at once.
    sample.restore->setText(u"Восстановить"_s);
    sample.about->setText(u"О программе"_s);
    sample.exit->setText(u"Выход"_s);
    QTRY_COMPARE(updates.size(), 1);
    QCoreApplication::processEvents();
    // Three renames gave one signal. The extra event loop turn before this would have let a second
    // one through.
    QCOMPARE(updates.size(), 1);
    // The signal carries the revision and then the id of the part that changed; 0 stands for the
    // whole menu.
    QCOMPARE(updates.constFirst().value(1).toInt(), 0);
    const uint announced = updates.constFirst().value(0).toUInt();
    QVERIFY(announced > revision);

    DBusMenuLayoutItem after;
    // Reading the layout returns exactly the announced revision, so the reading itself does not
    // count as a change.
    QCOMPARE(exporter.GetLayout(0, -1, {u"label"_s}, after), announced);
    QCOMPARE(after.children.constFirst().properties.value(u"label"_s).toString(),
             u"Восстановить"_s);
    QCOMPARE(after.children.constLast().properties.value(u"label"_s).toString(), u"Выход"_s);
    // The id belongs to the action and not to its text, so a host can keep using it after a
    // language switch.
    QCOMPARE(after.children.constFirst().id, before.children.constFirst().id);

    // An entry added later, or one in a submenu changed, is news too.
    sample.menu.addAction(u"Later"_s);
    QTRY_COMPARE(updates.size(), 2);
    // Checking English also unchecks Russian, as they share an exclusive group. The previous
    // update was waited for first, so that this change is not merged into it.
    sample.language.actions().constFirst()->setChecked(true);
    QTRY_COMPARE(updates.size(), 3);
}

void TestTrayIcon::dbusMenu_deletedAction_leavesTheMenu()
{
    SampleMenu sample;
    DBusMenuExporter exporter(&sample.menu);
    DBusMenuLayoutItem before;
    exporter.GetLayout(0, 1, {}, before);
    // Read while the action still exists, to play a host that holds an old layout.
    const int exitId = childLabelled(before, u"Exit"_s)->id;
    // A QAction removes itself from its menus when it is destroyed. The pointer in sample is
    // dangling from here on and must not be used.
    delete sample.exit;
    DBusMenuLayoutItem after;
    exporter.GetLayout(0, 1, {}, after);
    QVERIFY(!childLabelled(after, u"Exit"_s));
    QCOMPARE(after.children.size(), before.children.size() - 1);
    // A click on it that was on its way does nothing, and its id is not given out again.
    exporter.Event(exitId, u"clicked"_s, QDBusVariant(0), 0);
    // The old id is now reported as unknown, the same as one that never existed.
    QCOMPARE(exporter.EventGroup({{exitId, u"clicked"_s, QDBusVariant(0), 0}}), QList<int>{exitId});
    QAction *const later = sample.menu.addAction(u"Later"_s);
    DBusMenuLayoutItem added;
    exporter.GetLayout(0, 1, {}, added);
    QVERIFY(childLabelled(added, u"Later"_s));
    // With a reused id, a host still showing the old layout would turn a click on Exit into a
    // click on Later.
    QVERIFY(childLabelled(added, u"Later"_s)->id != exitId);
    QCoreApplication::processEvents();
    delete later;
}

// --- The StatusNotifierItem ------------------------------------------------------------------

void TestTrayIcon::sniPixmaps_everySizeInNetworkByteOrder()
{
    // The first two pixels differ, so the test sees the order of pixels as well as the order of
    // bytes in each. In memory a little-endian machine keeps 0xFF112233 as 33 22 11 FF, while the
    // host must get FF 11 22 33.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(qRgba(0x11, 0x22, 0x33, 0xFF));
    small.setPixel(1, 0, qRgba(0xAA, 0xBB, 0xCC, 0xFF));
    QImage large(32, 32, QImage::Format_ARGB32);
    large.fill(qRgba(0x55, 0x66, 0x77, 0xFF));
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(large));
    icon.addPixmap(QPixmap::fromImage(small));

    SniIconPixmapList pixmaps = sniPixmaps(icon);
    // The larger picture was added first and the order of the result is not part of the check, so
    // the list is sorted by width.
    std::sort(pixmaps.begin(), pixmaps.end(),
              [](const SniIconPixmap &a, const SniIconPixmap &b) { return a.width < b.width; });
    QCOMPARE(pixmaps.size(), 2);
    QCOMPARE(pixmaps[0].width, 16);
    QCOMPARE(pixmaps[0].height, 16);
    // 1024 bytes: four for each pixel, with no padding between rows.
    QCOMPARE(pixmaps[0].bytes.size(), 16 * 16 * 4);
    // Alpha, red, green, blue, whatever the machine's byte order.
    QCOMPARE(pixmaps[0].bytes.left(8), QByteArray::fromHex("FF112233FFAABBCC"));
    QCOMPARE(pixmaps[1].width, 32);
    QCOMPARE(pixmaps[1].bytes.size(), 32 * 32 * 4);
    // The last pixel is checked here, which shows that the data is filled to its end.
    QCOMPARE(pixmaps[1].bytes.right(4), QByteArray::fromHex("FF556677"));
    QVERIFY(sniPixmaps(QIcon()).isEmpty());
}

void TestTrayIcon::sni_toolTipLabelAndIcon_announced()
{
    QMenu menu;
    StatusNotifierItem item(u"Quorvale"_s, &menu);
    QCOMPARE(item.title(), u"Quorvale"_s);
    QCOMPARE(item.menu().path(), u"/MenuBar"_s);
    // False tells the host that a left click is an activation of its own and not a request to open
    // the menu.
    QVERIFY(!item.itemIsMenu());
    QSignalSpy toolTips(&item, &StatusNotifierItem::NewToolTip);
    QSignalSpy labels(&item, &StatusNotifierItem::XAyatanaNewLabel);
    QSignalSpy newIcons(&item, &StatusNotifierItem::NewIcon);

    item.setToolTip(u"Quorvale - 1:30"_s);
    QCOMPARE(item.toolTip().title, u"Quorvale - 1:30"_s);
    QCOMPARE(toolTips.size(), 1);
    // An equal text is not announced again, so the count stays at 1.
    item.setToolTip(u"Quorvale - 1:30"_s);
    QCOMPARE(toolTips.size(), 1);

    item.setLabel(u"Quorvale - 1:30"_s);
    QCOMPARE(item.label(), u"Quorvale - 1:30"_s);
    // The guide tells the host how wide the label may get. Here it is the label itself, and the
    // signal carries the two together.
    QCOMPARE(item.labelGuide(), u"Quorvale - 1:30"_s);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.constLast(), QVariantList({u"Quorvale - 1:30"_s, u"Quorvale - 1:30"_s}));
    // Taking the label away is announced as well, otherwise the host would go on showing the old
    // one.
    item.setLabel(QString());
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels.constLast(), QVariantList({QString(), QString()}));

    // Every frame of a flash is news to the host.
    for (int frame = 0; frame < 4; ++frame) {
        item.setIcon(icons[frame]);
        QCOMPARE(newIcons.size(), frame + 1);
        // One size per icon, as coloured() makes a single 16 by 16 picture. A new icon replaces
        // the old data and does not add to it.
        QCOMPARE(item.iconPixmap().size(), 1);
        QCOMPARE(item.iconPixmap().constFirst().bytes, sniPixmaps(icons[frame]).constFirst().bytes);
    }
}

void TestTrayIcon::sni_clicksReachTheProgram()
{
    SampleMenu sample;
    StatusNotifierItem item(u"Quorvale"_s, &sample.menu);
    QStringList calls;
    item.onActivate = [&calls] { calls.append(u"activate"_s); };
    item.onContextMenu = [&calls] { calls.append(u"menu"_s); };
    item.Activate(10, 20);
    item.ContextMenu(10, 20);
    // A middle click and the wheel call neither handler, so two entries are expected from the four
    // calls.
    item.SecondaryActivate(10, 20);
    item.Scroll(1, u"vertical"_s);
    QCOMPARE(calls, QStringList({u"activate"_s, u"menu"_s}));

    // Its menu is the one it was given, and follows a new one.
    DBusMenuLayoutItem root;
    item.menuExporter()->GetLayout(0, 1, {}, root);
    QVERIFY(childLabelled(root, u"Exit"_s));
    QMenu other;
    other.addAction(u"Other"_s);
    item.setMenu(&other);
    // Filled into the same root as before. The result must hold the new entry alone, so GetLayout
    // replaces the old children and does not append to them.
    item.menuExporter()->GetLayout(0, 1, {}, root);
    QCOMPARE(describeChildren(root), QStringList{u"label=Other"_s});
}

// Creates the application object and runs the private slots in the order of their declaration. The
// moc output is included below because the class with Q_OBJECT is defined in this source and not
// in a header.
QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
