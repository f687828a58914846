/*
 * Opens the About window through the main window's click handlers and checks its links, the ways
 * to close it, its texts in two languages and its pictures. A test that needs the windows builds a
 * ProgramFixture first and uses Form1 and AboutForm only while that object lives. What a link asks
 * to open is caught by a RecordingShell installed in place of the shell service, so the URL can be
 * compared and nothing is launched. ShellExecuteA is also called directly, with no windows at all,
 * to cover kinds of target that the links do not use.
 */
#include "support/Fixture.h"

#include "FAboutForm.h"
#include "ShellApi.h"
#include "Unit1.h"

#include <QApplication>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

class TestAboutForm : public QObject
{
    Q_OBJECT

private slots:
    void links_data();
    void links();
    void shellExecute_targets_data();
    void shellExecute_targets();
    void okAndCloseBox_hide_data();
    void okAndCloseBox_hide();
    void languageSwitch_whileOpen_andReopened();
    void languageSwitch_beforeFirstShow();
    void pictures_loaded();
};

namespace {

// Takes the place of the installed service for as long as it lives: the constructor installs it
// and the destructor puts the former one back. Copying is deleted because a copy's destructor
// would put the former service back too early.
class RecordingShell : public ShellService
{
public:
    RecordingShell() { previous = installShellService(this); }
    ~RecordingShell() override { installShellService(previous); }
    RecordingShell(const RecordingShell &) = delete;
    RecordingShell &operator=(const RecordingShell &) = delete;

    // Targets in the order they were asked for. Tests compare the whole list, so an extra opening
    // fails just as a wrong one does.
    QList<QUrl> opened;
    void open(const QUrl &target) override { opened.append(target); }

private:
    // Kept only to be handed back on destruction; it is not deleted here.
    ShellService *previous;
};

// Looks the label up by object name so that a data row can choose it. The result is null when
// there is no such label, so the caller checks it before use.
QLabel *link(const QString &name)
{
    return AboutForm->findChild<QLabel *>(name);
}

// Each text shows whole, inside the frame around the texts.
void checkTextsFit()
{
    for (const QLabel *const label : {AboutForm->Label1, AboutForm->Label3, AboutForm->MailLabel,
                                      AboutForm->WPageLabel, AboutForm->ReadmeLabel}) {
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        // A failed check returns from this helper only: the calling test is marked as failed but
        // runs on.
        QVERIFY2(label->width() >= needed,
                 qPrintable(u"%1: %2 px for %3 px of text"_s.arg(label->objectName())
                                .arg(label->width())
                                .arg(needed)));
        // geometry() is relative to the parent widget, so this comparison holds only while the
        // labels and Bevel2 share a parent.
        QVERIFY2(label->geometry().right() < AboutForm->Bevel2->geometry().right(),
                 qPrintable(label->objectName()));
    }
}

} // namespace

void TestAboutForm::links_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("target"); // "%1" stands for the current directory

    QTest::newRow("mail") << u"MailLabel"_s << u"author@quorvale.example.org"_s
                          << u"mailto:author@quorvale.example.org?Subject=Quorvale"_s;
    QTest::newRow("web page") << u"WPageLabel"_s << u"quorvale.example.org"_s
                              << u"http://quorvale.example.org/"_s;
    QTest::newRow("readme") << u"ReadmeLabel"_s << u"Readme.htm"_s << u"file://%1/Readme.htm"_s;
}

void TestAboutForm::links()
{
    QFETCH(QString, label);
    QFETCH(QString, toolTip);
    QFETCH(QString, target);

    // The fixture comes first so that the shell, destroyed in reverse order, puts the former
    // service back while the fixture still exists.
    ProgramFixture program;
    const RecordingShell shell;
    Form1->AboutQuorvale1Click();
    QLabel *const l = link(label);
    QVERIFY(l);
    QCOMPARE(l->toolTip(), toolTip);
    QCOMPARE(l->cursor().shape(), Qt::PointingHandCursor);

    // A right click or a press that ends outside the link opens nothing.
    QTest::mouseClick(l, Qt::RightButton);
    QTest::mousePress(l, Qt::LeftButton);
    // The press lands in the middle of the label and the release 5 px past its width: for a label
    // 100 px wide, at x = 105, where the last pixel is 99.
    QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(l->width() + 5, 2));
    QVERIFY(shell.opened.isEmpty());

    QTest::mouseClick(l, Qt::LeftButton);
    // Only the readme row has a place for the directory; arg() on a text without one prints a
    // warning.
    const QString expected = target.contains(u"%1"_s) ? target.arg(program.dir.path()) : target;
    QCOMPARE(shell.opened, QList<QUrl>{QUrl(expected)});
    QVERIFY(AboutForm->isVisible());
}

void TestAboutForm::shellExecute_targets_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QString>("url"); // "%1" stands for the current directory

    QTest::newRow("relative file") << "Readme.htm"_ba << QByteArray() << u"file://%1/Readme.htm"_s;
    QTest::newRow("relative file in a folder")
        << "docs/guide.htm"_ba << QByteArray() << u"file://%1/docs/guide.htm"_s;
    // A given folder replaces the current directory as the base, so this row has no "%1".
    QTest::newRow("relative to a given folder")
        << "Readme.htm"_ba
        << "/opt/quorvale"_ba << u"file:///opt/quorvale/Readme.htm"_s;
    QTest::newRow("absolute file")
        << "/tmp/notes.htm"_ba << QByteArray() << u"file:///tmp/notes.htm"_s;
    // The name is given with one byte per letter, seven before the dot, and must come out as the
    // seven Cyrillic letters of the URL. The bytes are not valid UTF-8, so reading them as such
    // would fail this row.
    QTest::newRow("Cyrillic file name")
        << "\xd1\xEF\xF0\xE0\xE2\xEA\xE0.htm"_ba << QByteArray() << u"file://%1/Справка.htm"_s;
    // A target with a scheme is passed on as it is, not joined to a directory.
    QTest::newRow("mailto") << "mailto:someone@example.org?Subject=Hi"_ba << QByteArray()
                            << u"mailto:someone@example.org?Subject=Hi"_s;
    QTest::newRow("http") << "http://example.org/"_ba << QByteArray() << u"http://example.org/"_s;
    QTest::newRow("https") << "https://example.org/a?b=c"_ba << QByteArray()
                           << u"https://example.org/a?b=c"_s;
}

void TestAboutForm::shellExecute_targets()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, directory);
    QFETCH(QString, url);

    const RecordingShell shell;
    // constData() of a null QByteArray still points to an empty string, so "no directory" has to
    // be turned into a null pointer here.
    ShellExecuteA(nullptr, nullptr, file.constData(), nullptr,
                  directory.isNull() ? nullptr : directory.constData(), SW_RESTORE);
    const QString expected = url.contains(u"%1"_s) ? url.arg(QDir::currentPath()) : url;
    QCOMPARE(shell.opened, QList<QUrl>{QUrl(expected)});

    // A null or empty file name opens nothing, so the list keeps the single entry from the call
    // above.
    ShellExecuteA(nullptr, nullptr, nullptr, nullptr, nullptr, SW_RESTORE);
    ShellExecuteA(nullptr, nullptr, "", nullptr, nullptr, SW_RESTORE);
    QCOMPARE(shell.opened.size(), 1);
}

void TestAboutForm::okAndCloseBox_hide_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("OK clicked") << 0;
    QTest::newRow("Enter") << 1;
    QTest::newRow("close box") << 2;
}

void TestAboutForm::okAndCloseBox_hide()
{
    QFETCH(int, how);

    ProgramFixture program;
    Form1->show();
    // A QPointer turns null when its object is deleted, so the later check of it shows that
    // closing only hid the window.
    const QPointer<TAboutForm> about = AboutForm;
    Form1->AboutTMItemClick();
    QVERIFY(about->isVisible());
    QVERIFY(about->BitBtn1->isDefault());
    switch (how) {
    case 0:
        QTest::mouseClick(about->BitBtn1, Qt::LeftButton);
        break;
    case 1:
        // Enter goes to the window's focus, which is the OK button.
        about->activateWindow();
        // The focus widget is known only once the window is active; before that
        // QApplication::focusWidget() may be null.
        QVERIFY(QTest::qWaitForWindowActive(about));
        QCOMPARE(QApplication::focusWidget(), about->BitBtn1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    default:
        QVERIFY(about->close());
    }
    QVERIFY(!about->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(about);
    QVERIFY(Form1->isVisible());
    QVERIFY(!about->testAttribute(Qt::WA_DeleteOnClose));

    // The window was first opened by the other handler. This one must bring back the same object,
    // since it is the old pointer that is checked.
    Form1->AboutQuorvale1Click();
    QVERIFY(about->isVisible());
}

// Covers a switch while the window is visible, a reopening in the language already set, and a
// switch made while the window is closed, which must show at the next opening.
void TestAboutForm::languageSwitch_whileOpen_andReopened()
{
    ProgramFixture program;
    Form1->AboutQuorvale1Click();
    QCOMPARE(AboutForm->windowTitle(), u"About Quorvale"_s);
    QCOMPARE(AboutForm->MailLabel->text(), u"Write me an e-mail"_s);
    checkTextsFit();

    Form1->RUClick();
    QCOMPARE(AboutForm->windowTitle(), u"О программе Quorvale"_s);
    QCOMPARE(AboutForm->MailLabel->text(), u"Напишите мне письмо"_s);
    QCOMPARE(AboutForm->WPageLabel->text(), u"Посетите веб-страничку программы"_s);
    QCOMPARE(AboutForm->ReadmeLabel->text(), u"Справка"_s);
    // The new texts are there as soon as the click returns, but the width may follow later through
    // the event loop, so it is polled for up to 30 seconds before the single check below.
    QTRY_VERIFY_WITH_TIMEOUT(AboutForm->MailLabel->width() >=
                                 QFontMetrics(AboutForm->MailLabel->font())
                                     .horizontalAdvance(AboutForm->MailLabel->text()),
                             30000);
    checkTextsFit();
    // Texts that do not follow the language.
    QCOMPARE(AboutForm->Label1->text(), u"Quorvale v.1.50"_s);
    QCOMPARE(AboutForm->BitBtn1->text(), u"OK"_s);
    QCOMPARE(AboutForm->MailLabel->toolTip(), u"author@quorvale.example.org"_s);

    QVERIFY(AboutForm->close());
    Form1->AboutQuorvale1Click();
    QCOMPARE(AboutForm->windowTitle(), u"О программе Quorvale"_s);
    QCOMPARE(AboutForm->ReadmeLabel->text(), u"Справка"_s);
    checkTextsFit();

    QVERIFY(AboutForm->close());
    Form1->ENClick();
    Form1->AboutTMItemClick();
    QCOMPARE(AboutForm->windowTitle(), u"About Quorvale"_s);
    QCOMPARE(AboutForm->WPageLabel->text(), u"Visit the web page for updated information"_s);
    checkTextsFit();
}

// Here the window has never been shown in English, so its texts must be right from the first
// showing and not just after a change.
void TestAboutForm::languageSwitch_beforeFirstShow()
{
    ProgramFixture program;
    Form1->RUClick();
    Form1->AboutTMItemClick();
    QCOMPARE(AboutForm->windowTitle(), u"О программе Quorvale"_s);
    QCOMPARE(AboutForm->MailLabel->text(), u"Напишите мне письмо"_s);
    QCOMPARE(AboutForm->ReadmeLabel->text(), u"Справка"_s);
    checkTextsFit();
}

void TestAboutForm::pictures_loaded()
{
    ProgramFixture program;
    Form1->AboutQuorvale1Click();
    // A picture that failed to load would leave a null pixmap of size 0 x 0, so comparing sizes
    // proves the loading too.
    QCOMPARE(AboutForm->Image2->pixmap().size(), QSize(217, 97));
    for (const QLabel *const icon : {AboutForm->Image1, AboutForm->Image3, AboutForm->Image4})
        QCOMPARE(icon->pixmap().size(), QSize(14, 14));
    QVERIFY(!AboutForm->BitBtn1->icon().isNull());
}

QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
