/*
 * Checks integer parsing and formatting, Windows-1251 text, the text shown for an exception, and a
 * guarded call that carries on after an error. Most checks are table driven: Qt Test runs the slot
 * ending in _data first, then calls the slot of the same name once per row, which fetches its
 * columns by name. The guard test puts a recorder in place of the message box, so the whole run
 * needs no GUI.
 */
#include "Forms.h"
#include "SysUtils.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestSysUtils : public QObject
{
    Q_OBJECT

private slots:
    void strToInt_data();
    void strToInt();
    void strToInt_rejects_data();
    void strToInt_rejects();
    void intToStr_data();
    void intToStr();
    void ansiString_codePage1251();
    void exceptionDisplay_fullStop_data();
    void exceptionDisplay_fullStop();
    void guard_showsAndContinues();
};

void TestSysUtils::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "5"_ba << 5;
    QTest::newRow("leading zero") << "05"_ba << 5;
    QTest::newRow("plus sign") << "+5"_ba << 5;
    QTest::newRow("minus sign") << "-5"_ba << -5;
    QTest::newRow("leading blanks") << "   5"_ba << 5;
    QTest::newRow("dollar hex") << "$A"_ba << 10;
    QTest::newRow("x hex") << "xff"_ba << 255;
    QTest::newRow("X hex") << "X1F"_ba << 31;
    QTest::newRow("0x hex") << "0x10"_ba << 16;
    QTest::newRow("0X hex") << "0X7fffffff"_ba << 2147483647;
    QTest::newRow("negative hex") << "-$10"_ba << -16;
    QTest::newRow("max") << "2147483647"_ba << 2147483647;
    // Written as a subtraction because 2147483648 does not fit in an int: the plain literal would
    // have a wider type than the int column.
    QTest::newRow("min") << "-2147483648"_ba << (-2147483647 - 1);
    // Hex digits give a magnitude, not a bit pattern, so 80000000 is in range only with the minus
    // sign. Without it the same digits are rejected.
    QTest::newRow("min hex") << "-$80000000"_ba << (-2147483647 - 1);
    QTest::newRow("many leading zeros") << "0000000000000000000007"_ba << 7;
    QTest::newRow("zero") << "0"_ba << 0;
}

void TestSysUtils::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(AnsiString(text)), value);
}

void TestSysUtils::strToInt_rejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks only") << "   "_ba;
    QTest::newRow("letters") << "abc"_ba;
    // Blanks are skipped only at the start: "   5" converts, but a blank after the digits or after
    // the sign does not.
    QTest::newRow("trailing blank") << "5 "_ba;
    QTest::newRow("blank after sign") << "- 5"_ba;
    QTest::newRow("two signs") << "+-5"_ba;
    QTest::newRow("sign only") << "-"_ba;
    QTest::newRow("hex prefix only") << "$"_ba;
    QTest::newRow("0x only") << "0x"_ba;
    QTest::newRow("bad hex digit") << "$G"_ba;
    QTest::newRow("decimal point") << "1.5"_ba;
    // Of the leading white space, the space character is accepted and the tab is not.
    QTest::newRow("tab before") << "\t5"_ba;
    QTest::newRow("above max") << "2147483648"_ba;
    QTest::newRow("below min") << "-2147483649"_ba;
    QTest::newRow("hex above max") << "$80000000"_ba;
    QTest::newRow("far above 64 bits") << "99999999999999999999999"_ba;
    // The explicit length 2 keeps the zero byte in the array. Built from the literal alone, the
    // text would end at that byte and be the valid "5".
    QTest::newRow("embedded zero byte") << QByteArray("5\0", 2);
}

void TestSysUtils::strToInt_rejects()
{
    QFETCH(QByteArray, text);
    try {
        StrToInt(AnsiString(text));
        QFAIL("no EConvertError");
    } catch (const EConvertError &e) {
        // The message must quote the rejected text unchanged. Latin-1 maps each byte to one
        // character, so blanks, the tab and the zero byte all appear in the expected string.
        QCOMPARE(e.Message(),
                 u"'%1' is not a valid integer value"_s.arg(QString::fromLatin1(text)));
    }
}

void TestSysUtils::intToStr_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0 << "0"_ba;
    QTest::newRow("positive") << 59 << "59"_ba;
    QTest::newRow("negative") << -1 << "-1"_ba;
    QTest::newRow("min") << -2147483647 - 1 << "-2147483648"_ba;
}

void TestSysUtils::intToStr()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(IntToStr(value).bytes(), text);
}

void TestSysUtils::ansiString_codePage1251()
{
    const AnsiString start = AnsiString::fromUnicode(u"Пуск ё Ё №"_s);
    // One byte per character, ten in all. The spaces also end the hex escapes, which would
    // otherwise take in any hex digit that followed.
    QCOMPARE(start.bytes(), "\xcf\xf3\xf1\xea \xb8 \xa8 \xb9"_ba);
    QCOMPARE(start.toUnicode(), u"Пуск ё Ё №"_s);
    // Characters the code page lacks become "?", one per character, surrogate pairs included.
    QCOMPARE(AnsiString::fromUnicode(u"a日😀b"_s).bytes(), "a??b"_ba);
    // 0x1A is the ASCII substitute character. A real one in the text has to survive as itself and
    // not be mistaken for a failed conversion and turned into "?".
    QCOMPARE(AnsiString::fromUnicode(u"\x1a"_s).bytes(), "\x1a"_ba);
}

// The last character decides whether a full stop is added: after a letter, Latin or Cyrillic, or a
// slash it is, after a full stop, comma or quote it is not. An empty message stays empty.
void TestSysUtils::exceptionDisplay_fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("conversion error")
        << u"'abc' is not a valid integer value"_s << u"'abc' is not a valid integer value."_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ends in full stop") << u"Done."_s << u"Done."_s;
    QTest::newRow("ends in comma") << u"a,"_s << u"a,"_s;
    QTest::newRow("ends in slash") << u"a/"_s << u"a/."_s;
    QTest::newRow("ends in quote") << u"''"_s << u"''"_s;
    QTest::newRow("ends in Cyrillic") << u"Ошибка"_s << u"Ошибка."_s;
}

void TestSysUtils::exceptionDisplay_fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(exceptionDisplayText(message), shown);
}

namespace {
// Keeps each message instead of showing it. Both lists grow together, so equal indexes belong to
// the same call.
struct RecordingBox : MessageBoxService
{
    QStringList captions, texts;
    void showError(const QString &caption, const QString &text) override
    {
        captions << caption;
        texts << text;
    }
};
} // namespace

void TestSysUtils::guard_showsAndContinues()
{
    TApplication app;
    app.SetTitle(u"Quorvale"_s);
    RecordingBox box;
    app.installMessageBoxService(&box);
    bool after = false;
    // The empty string makes StrToInt throw. Guard has to catch that and report it, or the
    // exception would leave the test before the second call.
    app.Guard([] { StrToInt(AnsiString()); });
    app.Guard([&] { after = true; });
    // One entry per list also shows that the second, successful Guard displayed nothing. The
    // caption is the application title, and the text is the exception message with its full stop
    // added.
    QCOMPARE(box.captions, QStringList{u"Quorvale"_s});
    QCOMPARE(box.texts, QStringList{u"'' is not a valid integer value."_s});
    QVERIFY(after);
}

QTEST_GUILESS_MAIN(TestSysUtils)
#include "tst_sysutils.moc"
