/*
 * Shows which addresses on a serial line answer, with their latest values, one row each. StartWalk
 * reads the fields, empties the table and starts walk_; the walk's signals then come back to
 * OnAnswered, OnMissed and OnLineDown, which update the rows or the status line. The address
 * stored in a row's first cell links the row to the walk's answers and to Choose. Closing passes
 * through done, which stops the walk.
 */
#include "app/bus_view_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/row_choice.h"
#include "bus_view/address_list.h"
#include "model/measured_quantities.h"
#include "model/register_map.h"

namespace app {

namespace {

constexpr int kAddressColumn = 0;
constexpr int kFirstValueColumn = 1;
// With five shown values these are columns 1 to 5, and the time is column 6.
constexpr int kTimeColumn = kFirstValueColumn + model::kShownValueCount;
const QString kTimeFormat = QStringLiteral("HH:mm:ss");
const QColor kSilentColor(0x80, 0x80, 0x80);

QStringList ColumnTitles()
{
    QStringList titles{QStringLiteral("地址")};
    for (int i = 0; i < model::kShownValueCount; ++i)
        titles << QStringLiteral("%1 (%2)").arg(model::MeasuredCaption(i), model::MeasuredUnit(i));
    titles << QStringLiteral("最后应答");
    return titles;
}

QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

}  // namespace

BusViewDialog::BusViewDialog(const BusViewStart& start, QWidget* parent) : QDialog(parent), marginMs_(start.marginMs)
{
    setObjectName(QStringLiteral("busViewDialog"));
    setWindowTitle(kBusViewTitle);

    port_ = new QComboBox(this);
    port_->setObjectName(QStringLiteral("busViewPort"));
    port_->setEditable(true);
    port_->addItems(start.portEntries);
    // An editable box takes this text even when the list lacks it, such as a line's address.
    port_->setCurrentText(start.port);
    rate_ = new QComboBox(this);
    rate_->setObjectName(QStringLiteral("busViewRate"));
    for (int rate : model::kBaudRates)
        rate_->addItem(QString::number(rate));
    // This box is not editable: a rate that is not listed leaves the first one selected.
    rate_->setCurrentText(QString::number(start.baud));
    addresses_ = new QLineEdit(start.addresses, this);
    addresses_->setObjectName(QStringLiteral("busViewAddresses"));
    addresses_->setToolTip(QStringLiteral("地址和范围，以逗号分隔，例如 1-32 或 1,3,5-9"));
    startButton_ = new QPushButton(QStringLiteral("开始"), this);
    auto* fields = new QHBoxLayout;
    fields->addWidget(new QLabel(QStringLiteral("端口"), this));
    fields->addWidget(port_, 1);
    fields->addWidget(new QLabel(QStringLiteral("波特率"), this));
    fields->addWidget(rate_);
    fields->addWidget(new QLabel(QStringLiteral("地址"), this));
    fields->addWidget(addresses_, 1);
    fields->addWidget(startButton_);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    const QStringList titles = ColumnTitles();
    table_ = new QTableWidget(0, int(titles.size()), this);
    table_->setHorizontalHeaderLabels(titles);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    auto* hint = new QLabel(QStringLiteral("选中一行按“使用所选”（或双击），其地址填入设备地址，本窗口关闭，主窗口恢复串口和自动读取。"), this);
    hint->setWordWrap(true);
    chooseButton_ = new QPushButton(QStringLiteral("使用所选"), this);
    chooseButton_->setEnabled(false);
    closeButton_ = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(chooseButton_);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(status_);
    layout->addWidget(table_, 1);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    resize(720, 420);

    connect(&walk_, &busview::BusWalk::Answered, this, &BusViewDialog::OnAnswered);
    connect(&walk_, &busview::BusWalk::Missed, this, &BusViewDialog::OnMissed);
    connect(&walk_, &busview::BusWalk::LineDown, this, &BusViewDialog::OnLineDown);
    // Opening the line brings the counts back over the note OnLineDown left.
    connect(&walk_, &busview::BusWalk::LineOpened, this, &BusViewDialog::ShowCounts);
    connect(startButton_, &QPushButton::clicked, this, &BusViewDialog::ToggleWalk);
    connect(addresses_, &QLineEdit::returnPressed, this, &BusViewDialog::StartWalk);
    ConnectRowChoice(table_, chooseButton_, [this](int row) { Choose(row); });
    connect(closeButton_, &QPushButton::clicked, this, &BusViewDialog::reject);
}

bool BusViewDialog::StartWalk()
{
    const busview::AddressList list = busview::ParseAddressList(addresses_->text());
    // A bad list also ends a walk already running, but leaves its rows on show.
    if (!list.problem.isEmpty()) {
        StopWalk();
        status_->setText(list.problem);
        return false;
    }
    // Rows and times belong to the previous walk and would mix with the new addresses.
    table_->setRowCount(0);
    lastAnswer_.clear();
    walk_.Start(seriallink::ParsePortName(port_->currentText().trimmed()), rate_->currentText().toInt(),
                list.addresses, marginMs_);
    startButton_->setText(QStringLiteral("停止"));
    if (walk_.Running())
        ShowCounts();
    return walk_.Running();
}

// Choosing a row comes here twice, from Choose and again from done, so it must bear a repeated
// call.
void BusViewDialog::StopWalk()
{
    walk_.Stop();
    startButton_->setText(QStringLiteral("开始"));
}

void BusViewDialog::ToggleWalk()
{
    if (walk_.Running()) {
        StopWalk();
        // Counts rows, so addresses that answered once and then fell silent are included.
        status_->setText(QStringLiteral("已停止，%1 个地址有应答").arg(table_->rowCount()));
    } else {
        StartWalk();
    }
}

void BusViewDialog::ShowCounts()
{
    const QString pass = walk_.Plan().FirstPassDone() ? QString() : QStringLiteral("（首轮查找中）");
    status_->setText(QStringLiteral("%1 个传感器有应答%2").arg(walk_.Plan().AnsweringCount()).arg(pass));
}

// Reads the number stored beside the text; a row that does not exist has no item and gives 0,
// which Choose rejects.
int BusViewDialog::AddressAt(int row) const
{
    const QTableWidgetItem* item = table_->item(row, kAddressColumn);
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

int BusViewDialog::RowOf(int address) const
{
    for (int row = 0; row < table_->rowCount(); ++row)
        if (AddressAt(row) == address)
            return row;
    return -1;
}

QString BusViewDialog::StatusText() const
{
    return status_->text();
}

void BusViewDialog::SetAddressesText(const QString& text)
{
    addresses_->setText(text);
}

// Rows stay in address order.
int BusViewDialog::RowFor(int address)
{
    if (const int row = RowOf(address); row >= 0)
        return row;
    // With rows for 3 and 7, address 5 skips the 3, stops at the 7 and is inserted as row 1.
    int row = 0;
    while (row < table_->rowCount() && AddressAt(row) < address)
        ++row;
    table_->insertRow(row);
    QTableWidgetItem* item = Cell(QString::number(address));
    item->setData(Qt::UserRole, address);
    table_->setItem(row, kAddressColumn, item);
    // Each cell gets an item now, because OnAnswered and OnMissed use item() without testing for
    // null.
    for (int column = kFirstValueColumn; column <= kTimeColumn; ++column)
        table_->setItem(row, column, Cell(QString()));
    return row;
}

void BusViewDialog::OnAnswered(int address, const model::Reading& reading)
{
    const int row = RowFor(address);
    for (int i = 0; i < model::kShownValueCount; ++i) {
        // A register without a text blanks the cell, so no older value stays beside the new time.
        const auto text = model::MeasuredValueText(i, reading.registers[static_cast<std::size_t>(i)]);
        table_->item(row, kFirstValueColumn + i)->setText(text.value_or(QString()));
    }
    lastAnswer_[address] = reading.time;
    table_->item(row, kTimeColumn)->setText(reading.time.toString(kTimeFormat));
    // An empty QVariant removes the grey and gives the row its normal colour back.
    for (int column = 0; column <= kTimeColumn; ++column)
        table_->item(row, column)->setData(Qt::ForegroundRole, QVariant());
    ShowCounts();
}

// A row stays once its address answered; when it stops answering it turns
// grey and keeps its last values and time.
void BusViewDialog::OnMissed(int address, bool answering)
{
    // An address that never answered has no row and gets none here. A miss while `answering` is
    // still true leaves the row as it was.
    const int row = RowOf(address);
    if (row >= 0 && !answering) {
        // Built from lastAnswer_ and not from the cell's text, so repeated misses do not pile up
        // the suffix.
        table_->item(row, kTimeColumn)->setText(
            QStringLiteral("%1 无应答").arg(lastAnswer_.value(address).toString(kTimeFormat)));
        for (int column = 0; column <= kTimeColumn; ++column)
            table_->item(row, column)->setData(Qt::ForegroundRole, kSilentColor);
    }
    ShowCounts();
}

void BusViewDialog::OnLineDown(const QString& why)
{
    status_->setText(QStringLiteral("%1\n稍后重新打开端口。").arg(why));
}

void BusViewDialog::Choose(int row)
{
    const int address = AddressAt(row);
    if (address <= 0)
        return;
    StopWalk();
    // Chosen goes out before accept, so a receiver has the address before finished is emitted.
    emit Chosen(address);
    accept();
}

// accept and reject both end here, and QDialog::done is what emits finished.
void BusViewDialog::done(int result)
{
    // The line is free before the window takes it back.
    StopWalk();
    QDialog::done(result);
}

}  // namespace app
