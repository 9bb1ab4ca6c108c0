/*
 * Checks how typed text becomes a number, and how that number becomes an integer or a byte.
 * ParseNumber decides by the form of the text whether it is a number at all; a size that a double
 * cannot hold is no reason to refuse it. FlooredByte and RoundedByte take text too and give no
 * value when it is not a number or when the result is outside 0 to 255. The tables keep these two
 * kinds of refusal apart, since a change to one easily shifts the other.
 */
#include <QtTest>

#include <limits>

#include "protocol/numeric_text.h"

using namespace protocol;

class NumericTextTest : public QObject {
    Q_OBJECT
private slots:
    // In the rows that are not numeric the value is not compared.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "5" << true << 5.0;
        QTest::newRow("blanks around") << "  12 " << true << 12.0;
        QTest::newRow("tab around") << "\t7\t" << true << 7.0;
        QTest::newRow("plus sign") << "+3" << true << 3.0;
        QTest::newRow("minus fraction") << "-0.5" << true << -0.5;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("trailing point") << "5." << true << 5.0;
        QTest::newRow("exponent") << "1e3" << true << 1000.0;
        QTest::newRow("signed exponent") << "2.5E-1" << true << 0.25;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blanks only") << "   " << false << 0.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("trailing letters") << "12a" << false << 0.0;
        QTest::newRow("inner blank") << "1 2" << false << 0.0;
        QTest::newRow("sign only") << "-" << false << 0.0;
        QTest::newRow("point only") << "." << false << 0.0;
        // An exponent mark needs digits behind it; the text is not cut back to the "1" before it.
        QTest::newRow("exponent without digits") << "1e" << false << 0.0;
        // The C library's strtod takes hexadecimal numbers, "nan" and "inf". Here they are
        // refused, so a parser built on it has to sort them out itself.
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("two signs") << "+-1" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("minus infinity") << "-infinity" << false << 0.0;
        QTest::newRow("NAN with blanks") << " NAN " << false << 0.0;
        // The comma counts as a decimal point only when the caller passes it, as
        // localeDecimalPoint does.
        QTest::newRow("comma without locale") << "1,5" << false << 0.0;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        QFETCH(double, value);
        const auto parsed = ParseNumber(text.toStdString());
        QCOMPARE(parsed.has_value(), numeric);
        if (numeric)
            QCOMPARE(*parsed, value);
    }

    // Numbers beyond a double stand at the largest double of their sign,
    // numbers below its smallest step are 0: by their form they are numbers.
    void beyondDouble_data()
    {
        const double largest = std::numeric_limits<double>::max();
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("1e400") << "1e400" << largest;
        QTest::newRow("-1e400") << "-1e400" << -largest;
        QTest::newRow("+1E400 with blanks") << " +1E400 " << largest;
        QTest::newRow("ten thousand digits") << QString(10000, '9') << largest;
        QTest::newRow("ten thousand digits, negative") << "-" + QString(10000, '1') << -largest;
        // The exponent alone is beyond a 64-bit integer, so reading it must not overflow. The
        // small mantissa does not bring the number back into range.
        QTest::newRow("small mantissa, huge exponent") << "0.0001e99999999999999999999" << largest;
        QTest::newRow("1e-400") << "1e-400" << 0.0;
        // A result of -0.0 would pass too, since it compares equal to 0.0.
        QTest::newRow("-1e-400") << "-1e-400" << 0.0;
        QTest::newRow("many zeros after the point") << "0." + QString(400, '0') + "1" << 0.0;
        QTest::newRow("big mantissa, tiny exponent") << "1000e-99999999999999999999" << 0.0;
        // The length of the text says nothing about the size: ten thousand zeros before the 7
        // leave it at 7.
        QTest::newRow("leading zeros") << QString(10000, '0') + "7" << 7.0;
        // A zero mantissa wins over the exponent; going by the exponent alone would give the
        // largest double.
        QTest::newRow("zero with a huge exponent") << "0e99999" << 0.0;
    }

    void beyondDouble()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        const auto parsed = ParseNumber(text.toStdString());
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, value);
    }

    void localeDecimalPoint()
    {
        // A failed parse turns into 0 and so fails the comparison. The next line shows that the
        // point stays valid beside the locale's own mark.
        QCOMPARE(ParseNumber("1,5", ',').value_or(0), 1.5);
        QCOMPARE(ParseNumber("1.5", ',').value_or(0), 1.5);
        QVERIFY(!ParseNumber("1,5,0", ',').has_value());
    }

    void roundingAndFloor_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("floor");
        QTest::addColumn<double>("halfEven");
        // Ties go to the even neighbour: 2.5 becomes 2 while 3.5 becomes 4. Rounding halves up
        // would give 3 for the first.
        QTest::newRow("2.5") << 2.5 << 2.0 << 2.0;
        QTest::newRow("3.5") << 3.5 << 3.0 << 4.0;
        QTest::newRow("3.7") << 3.7 << 3.0 << 4.0;
        QTest::newRow("2.9") << 2.9 << 2.0 << 3.0;
        // The integer part goes down and not towards zero, so -0.5 gives -1, where a plain cast
        // would give 0.
        QTest::newRow("-0.5") << -0.5 << -1.0 << 0.0;
        QTest::newRow("-1.5") << -1.5 << -2.0 << -2.0;
        QTest::newRow("-2.5") << -2.5 << -3.0 << -2.0;
        // A tie just below the limit of 16 bits: the even neighbour is 65534, not 65535.
        QTest::newRow("65534.5") << 65534.5 << 65534.0 << 65534.0;
        QTest::newRow("60000.4") << 60000.4 << 60000.0 << 60000.0;
        QTest::newRow("60000.6") << 60000.6 << 60000.0 << 60001.0;
    }

    void roundingAndFloor()
    {
        QFETCH(double, x);
        QFETCH(double, floor);
        QFETCH(double, halfEven);
        QCOMPARE(IntegerPart(x), floor);
        QCOMPARE(RoundHalfEven(x), halfEven);
    }

    void bytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("floored");  // -1: does not fit
        QTest::addColumn<int>("rounded");
        QTest::newRow("2.9") << "2.9" << 2 << 3;
        QTest::newRow("2.5") << "2.5" << 2 << 2;
        QTest::newRow("3.5") << "3.5" << 3 << 4;
        QTest::newRow("255") << "255" << 255 << 255;
        // The limit applies to the result and not to the input: the floor 255 still fits, while
        // the tie goes to the even 256 and does not.
        QTest::newRow("255.5 rounds to 256") << "255.5" << 255 << -1;
        QTest::newRow("300") << "300" << -1 << -1;
        // The other way round at the lower end: the floor is -1 and does not fit, the rounded
        // value is 0 and does.
        QTest::newRow("-0.5") << "-0.5" << -1 << 0;
        QTest::newRow("-1") << "-1" << -1 << -1;
        QTest::newRow("letters") << "x" << -1 << -1;
        // In C++ converting a double to an integer type that cannot hold it is undefined, so the
        // range has to be tested before the conversion.
        QTest::newRow("huge") << "1e300" << -1 << -1;
        QTest::newRow("beyond a double") << "1e400" << -1 << -1;
        QTest::newRow("beyond a double, negative") << "-1e400" << -1 << -1;
        QTest::newRow("below the smallest step") << "1e-400" << 0 << 0;
    }

    void bytes()
    {
        QFETCH(QString, text);
        QFETCH(int, floored);
        QFETCH(int, rounded);
        const auto flooredByte = FlooredByte(text.toStdString());
        const auto roundedByte = RoundedByte(text.toStdString());
        // -1 cannot be a byte, so a missing value stays distinct from a byte 0.
        QCOMPARE(flooredByte ? int(*flooredByte) : -1, floored);
        QCOMPARE(roundedByte ? int(*roundedByte) : -1, rounded);
    }
};

QTEST_APPLESS_MAIN(NumericTextTest)
#include "numeric_text_test.moc"
