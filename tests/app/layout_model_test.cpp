// The window's layout table against the sensor model: every parameter row
// shows the model's caption, start text and hint, every measured value its
// caption and unit, so that neither can drift from the other.
#include <QtTest>

#include <optional>

#include "app/layout_table.h"
#include "model/measured_quantities.h"
#include "model/parameters.h"

namespace {

const app::ControlLayout* Find(const QString& objectName)
{
    for (const app::ControlLayout& control : app::LayoutTable())
        if (control.objectName == objectName)
            return &control;
    return nullptr;
}

// The control of this kind in the container whose top lies in [from, to).
std::optional<QString> TextBetween(const QString& baseName, const QString& container, int from, int to)
{
    for (const app::ControlLayout& control : app::LayoutTable())
        if (control.BaseName() == baseName && control.container == container && control.top >= from && control.top < to)
            return control.text;
    return std::nullopt;
}

// Where the next parameter row of the same container starts.
int NextRowTop(const app::ControlLayout& box)
{
    int next = std::numeric_limits<int>::max();
    for (const app::ControlLayout& control : app::LayoutTable())
        if (control.BaseName() == QLatin1String("txtsetValue") && control.container == box.container &&
            control.top > box.top)
            next = std::min(next, control.top);
    return next;
}

}  // namespace

class LayoutModelTest : public QObject {
    Q_OBJECT
private slots:
    void parameterRowsFollowTheModel_data()
    {
        QTest::addColumn<int>("index");
        for (const model::ParamRow& row : model::ParamTable())
            QTest::newRow(row.key) << row.index;
    }

    void parameterRowsFollowTheModel()
    {
        QFETCH(int, index);
        const model::ParamRow& row = model::ParamTable()[static_cast<std::size_t>(index)];
        const app::ControlLayout* box = Find(QStringLiteral("txtsetValue(%1)").arg(index));
        QVERIFY(box);
        QCOMPARE(box->text, QString::fromUtf8(row.startText));
        QCOMPARE(TextBetween("lblsetValue", box->container, box->top, box->top + 1), QString::fromUtf8(row.caption));
        const QString hint = TextBetween("Label2", box->container, box->top + 1, NextRowTop(*box)).value_or(QString());
        QCOMPARE(hint, QString::fromUtf8(row.hint));
        const app::ControlLayout* group = Find(box->container);
        QVERIFY(group);
        QCOMPARE(group->text, QString::fromUtf8(row.group));
    }

    void measuredValuesFollowTheModel()
    {
        for (const model::MeasuredValue& value : model::MeasuredValues()) {
            const app::ControlLayout* box = Find(QStringLiteral("txtValue(%1)").arg(value.registerNumber));
            QVERIFY(box);
            // The name label and the unit sit on the value box's line, left and right of it.
            std::optional<QString> caption;
            std::optional<QString> unit;
            for (const app::ControlLayout& control : app::LayoutTable()) {
                if (control.BaseName() != QLatin1String("lblDanWei") || std::abs(control.top - box->top) > 150)
                    continue;
                (control.left < box->left ? caption : unit) = control.text;
            }
            QCOMPARE(caption, QString::fromUtf8(value.caption));
            QCOMPARE(unit, QString::fromUtf8(value.unit));
        }
    }
};

QTEST_APPLESS_MAIN(LayoutModelTest)
#include "layout_model_test.moc"
