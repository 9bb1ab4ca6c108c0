/*
 * Shows a search over the given serial ports and lets the operator pick one result. StartSearch
 * empties the results and starts search_, whose signals add rows, move the progress bar and set
 * the final status text. found_ and the table grow together, so a row number is also an index into
 * found_, which Choose relies on when it emits Chosen and accepts the dialog.
 */
#include "app/sensor_search_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/row_choice.h"

namespace app {

namespace {

const QStringList kColumns{QStringLiteral("端口"), QStringLiteral("设备"), QStringLiteral("波特率"),
                           QStringLiteral("地址")};

QString LongestTimeText(int ports, int marginMs)
{
    // Dividing by 1000.0 keeps the fraction, which is shown with one decimal: 2540 ms reads as
    // 2.5.
    const double seconds = sensorsearch::SearchTimeMs(ports, marginMs) / 1000.0;
    return QStringLiteral("%1 个串口，每个波特率发送一次地址查询，最长约 %2 秒").arg(ports).arg(seconds, 0, 'f', 1);
}

}  // namespace

SensorSearchDialog::SensorSearchDialog(const QList<sensorsearch::SearchPort>& ports, QWidget* parent, int marginMs)
    : QDialog(parent), ports_(ports), marginMs_(marginMs)
{
    setObjectName(QStringLiteral("sensorSearchDialog"));
    setWindowTitle(kSearchDialogTitle);
    status_ = new QLabel(LongestTimeText(int(ports.size()), marginMs), this);
    progress_ = new QProgressBar(this);
    table_ = new QTableWidget(0, int(kColumns.size()), this);
    table_->setHorizontalHeaderLabels(kColumns);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    auto* hint = new QLabel(QStringLiteral("选中的端口和波特率按操作员的选择填入串口设置，地址填入设备地址；"
                                           "波特率在按“保存设置”后生效。"),
                            this);
    hint->setWordWrap(true);
    chooseButton_ = new QPushButton(QStringLiteral("使用所选"), this);
    // Nothing is selected yet; the handler set up by ConnectRowChoice enables the button with the
    // first selection.
    chooseButton_->setEnabled(false);
    cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(chooseButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(progress_);
    layout->addWidget(table_, 1);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    resize(520, 360);

    connect(&search_, &sensorsearch::SensorSearch::Found, this, &SensorSearchDialog::AddResult);
    connect(&search_, &sensorsearch::SensorSearch::Progress, this, &SensorSearchDialog::OnProgress);
    connect(&search_, &sensorsearch::SensorSearch::Finished, this, &SensorSearchDialog::OnFinished);
    ConnectRowChoice(table_, chooseButton_, [this](int row) { Choose(row); });
    connect(cancelButton_, &QPushButton::clicked, this, &SensorSearchDialog::reject);
}

void SensorSearchDialog::StartSearch()
{
    found_.clear();
    table_->setRowCount(0);
    search_.Start(ports_, marginMs_);
}

void SensorSearchDialog::AddResult(const sensorsearch::FoundSensor& sensor)
{
    // Entry and row are added in the same order, and the table must stay unsorted, or Choose would
    // hand out a different sensor than the one shown in the row.
    found_.append(sensor);
    const int row = table_->rowCount();
    table_->insertRow(row);
    const QStringList cells{QStringLiteral("COM%1").arg(sensor.comEntry), sensor.device, QString::number(sensor.baud),
                            QString::number(sensor.address)};
    for (int column = 0; column < cells.size(); ++column)
        table_->setItem(row, column, new QTableWidgetItem(cells.at(column)));
}

void SensorSearchDialog::OnProgress(int done, int total)
{
    // A range of 0 to 0 would turn the bar into a busy indicator, so a total of 0 becomes a
    // maximum of 1.
    progress_->setRange(0, std::max(total, 1));
    progress_->setValue(done);
}

void SensorSearchDialog::OnFinished(bool cancelled)
{
    if (cancelled)
        status_->setText(QStringLiteral("查找已取消，找到 %1 个传感器").arg(found_.size()));
    else
        status_->setText(QStringLiteral("查找完成，找到 %1 个传感器").arg(found_.size()));
    cancelButton_->setText(QStringLiteral("关闭"));
    emit SearchFinished();
}

void SensorSearchDialog::Choose(int row)
{
    if (row < 0 || row >= found_.size())
        return;
    // The search is cancelled before Chosen goes out, because the receiver may open the chosen
    // port itself.
    search_.Cancel();
    emit Chosen(found_.at(row));
    accept();
}

// Cancel, Escape and the window's close button all end up here. During a search the first one only
// cancels it, and the dialog stays open with the sensors found so far; the next one, with no
// search running, closes it.
void SensorSearchDialog::reject()
{
    if (search_.Running()) {
        search_.Cancel();
        return;
    }
    QDialog::reject();
}

}  // namespace app
