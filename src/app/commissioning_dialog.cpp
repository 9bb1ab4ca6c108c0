/*
 * Runs a commissioning round from a dialog and saves its rows. The fields become RoundSettings at
 * the start; from then on round_ drives the dialog through signals that rewrite the status line,
 * the note and the table. Control goes back to the round in two ways: stopping it, and supplying
 * the label it asked for. The rows themselves stay in round_, the table being only a view of them,
 * and the three save methods read them from there. rowsSaved_ records how many have reached a
 * sheet, which decides whether a new round or closing needs a question first.
 */
#include "app/commissioning_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTranslator>
#include <QVBoxLayout>

#include "app/program_identity.h"
#include "commissioning/agent_file.h"
#include "commissioning/site_sheet.h"
#include "handover_report/handover_report.h"
#include "model/measured_quantities.h"
#include "model/register_map.h"

namespace app {

namespace {

// Columns 0 to 2 are fixed, then one column per shown value, then outcome and time. ColumnTitles
// and the cells built in OnRowDone follow this same order by position, so a new column has to be
// added in all three places.
enum Column { kSequenceColumn, kLabelColumn, kAddressColumn, kFirstValueColumn };
constexpr int kOutcomeColumn = kFirstValueColumn + model::kShownValueCount;
constexpr int kTimeColumn = kOutcomeColumn + 1;
const QColor kFaultColor(0xC0, 0x00, 0x00);

QStringList ColumnTitles()
{
    QStringList titles{QStringLiteral("序号"), QStringLiteral("位置标签"), QStringLiteral("新地址")};
    for (int i = 0; i < model::kShownValueCount; ++i)
        titles << QStringLiteral("%1 (%2)").arg(model::MeasuredCaption(i), model::MeasuredUnit(i));
    titles << QStringLiteral("结果") << QStringLiteral("时间");
    return titles;
}

// Table and handover report both take their wording from here, so a row reads the same in each.
QString OutcomeWords(const commissioning::CommissionedSensor& row)
{
    return row.Done() ? QStringLiteral("完成") : QStringLiteral("失败：%1").arg(row.failure);
}

// The range keeps typed and programmatic values alike within the valid addresses, because a spin
// box clamps what setValue gets.
QSpinBox* AddressBox(int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(model::kLowestAddress, model::kHighestAddress);
    box->setValue(value);
    return box;
}

// values is handed on as it is, possibly empty: a row without readings still gets its line in the
// report.
handover_report::SensorRow ReportRow(const commissioning::CommissionedSensor& row)
{
    handover_report::SensorRow out;
    out.sequence = row.sequence;
    out.label = row.label;
    out.sensorName = row.agentName;
    out.address = row.address;
    out.values = row.values;
    out.parameters = row.parameters;
    out.outcome = OutcomeWords(row);
    out.failed = !row.Done();
    return out;
}

// The round's messages in the window's language, once per program.
void LoadRoundTexts()
{
    // The pointer is set before the load is tried, so a failed load is not repeated by later
    // dialogs; the round's messages then stay untranslated. The application object owns the
    // translator, which therefore outlives each dialog.
    static QTranslator* translator = nullptr;
    if (translator)
        return;
    translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral(":/app_i18n/round_texts_zh_CN.qm")))
        QCoreApplication::installTranslator(translator);
}

// USER is tried first and USERNAME second. With neither set the result is empty, and so is the
// technician in the report.
QString UserName()
{
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

}  // namespace

CommissioningDialog::CommissioningDialog(const CommissioningStart& start, QWidget* parent) : QDialog(parent)
{
    LoadRoundTexts();
    setObjectName(QStringLiteral("commissioningDialog"));
    setWindowTitle(kCommissioningTitle);

    port_ = new QComboBox(this);
    port_->setEditable(true);
    port_->addItems(start.portEntries);
    // The port box is editable, so a port that is not among the entries, such as a line's address,
    // still shows up as text.
    port_->setCurrentText(start.port);
    rate_ = new QComboBox(this);
    for (int rate : model::kBaudRates)
        rate_->addItem(QString::number(rate));
    // This list is not editable: a rate missing from kBaudRates selects nothing, and the first
    // entry stays current.
    rate_->setCurrentText(QString::number(start.baud));
    factory_ = AddressBox(model::kLowestAddress, this);
    // One above the lowest address, because the factory address box starts at the lowest and the
    // first new address should differ from it.
    first_ = AddressBox(model::kLowestAddress + 1, this);
    count_ = new QSpinBox(this);
    count_->setRange(0, model::kHighestAddress);
    count_->setValue(10);
    // A spin box shows this text in place of its minimum, here 0. SettingsFromFields still passes
    // the plain 0 to the round.
    count_->setSpecialValueText(QStringLiteral("不限"));
    startButton_ = new QPushButton(QStringLiteral("开始"), this);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("端口"), this), 0, 0);
    fields->addWidget(port_, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("波特率"), this), 0, 2);
    fields->addWidget(rate_, 0, 3);
    fields->addWidget(new QLabel(QStringLiteral("出厂地址"), this), 1, 0);
    fields->addWidget(factory_, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("起始新地址"), this), 1, 2);
    fields->addWidget(first_, 1, 3);
    fields->addWidget(new QLabel(QStringLiteral("数量"), this), 1, 4);
    fields->addWidget(count_, 1, 5);
    fields->addWidget(startButton_, 0, 5);
    fields->setColumnStretch(1, 1);

    status_ = new QLabel(QStringLiteral("每次只接入一个新传感器。按“开始”后逐个编址。"), this);
    status_->setWordWrap(true);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->hide();
    labelPrompt_ = new QLabel(QStringLiteral("位置标签"), this);
    label_ = new QLineEdit(this);
    label_->setPlaceholderText(QStringLiteral("传感器安装位置，例如 3F-east-meeting"));
    labelButton_ = new QPushButton(QStringLiteral("确定"), this);
    auto* labelRow = new QHBoxLayout;
    labelRow->addWidget(labelPrompt_);
    labelRow->addWidget(label_, 1);
    labelRow->addWidget(labelButton_);

    const QStringList titles = ColumnTitles();
    table_ = new QTableWidget(0, int(titles.size()), this);
    table_->setHorizontalHeaderLabels(titles);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for the whole header, which sets the mode of every section and would
    // undo the stretch of the label column.
    table_->horizontalHeader()->setSectionResizeMode(kLabelColumn, QHeaderView::Stretch);
    table_->verticalHeader()->hide();

    sheetButton_ = new QPushButton(QStringLiteral("保存表格…"), this);
    reportButton_ = new QPushButton(QStringLiteral("保存报告…"), this);
    agentButton_ = new QPushButton(QStringLiteral("保存代理配置…"), this);
    closeButton_ = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(sheetButton_);
    buttons->addWidget(reportButton_);
    buttons->addWidget(agentButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(status_);
    layout->addWidget(note_);
    layout->addLayout(labelRow);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(860, 460);
    // Besides enabling the fields, this puts the label row into its idle state, so LabelAsked is
    // false before the first round.
    SetFieldsEnabled(true);

    connect(&round_, &commissioning::Round::WaitingForSensor, this, &CommissioningDialog::OnWaiting);
    connect(&round_, &commissioning::Round::SensorFound, this,
            [this](int sequence) { status_->setText(QStringLiteral("发现第 %1 个传感器，正在检查并编址…").arg(sequence)); });
    connect(&round_, &commissioning::Round::AddressSkipped, this, [this](int address) {
        SetNote(QStringLiteral("地址 %1 已有传感器应答，跳过。").arg(address), false);
    });
    connect(&round_, &commissioning::Round::NeedsLabel, this, &CommissioningDialog::OnNeedsLabel);
    connect(&round_, &commissioning::Round::RowDone, this, &CommissioningDialog::OnRowDone);
    connect(&round_, &commissioning::Round::Fault, this, [this](const QString& message) { SetNote(message, true); });
    connect(&round_, &commissioning::Round::LineLost, this, [this](const QString& why) {
        SetNote(QStringLiteral("线路断开：%1。等待线路恢复后继续当前传感器。").arg(why), true);
    });
    connect(&round_, &commissioning::Round::LineBack, this,
            [this] { SetNote(QStringLiteral("线路已恢复，继续。"), false); });
    connect(&round_, &commissioning::Round::Finished, this, &CommissioningDialog::OnFinished);
    // One button serves both purposes; the round's own state decides at the click, not the
    // caption.
    connect(startButton_, &QPushButton::clicked, this, [this] { round_.Running() ? StopRound() : StartRound(); });
    connect(labelButton_, &QPushButton::clicked, this, &CommissioningDialog::ConfirmLabel);
    connect(label_, &QLineEdit::returnPressed, this, &CommissioningDialog::ConfirmLabel);
    connect(sheetButton_, &QPushButton::clicked, this, [this] {
        AskPathAndSave(QStringLiteral("保存表格"), QStringLiteral("CSV 表格 (*.csv)"), QStringLiteral("csv"),
                       &CommissioningDialog::SaveSheet);
    });
    connect(reportButton_, &QPushButton::clicked, this, [this] {
        AskPathAndSave(QStringLiteral("保存报告"), QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("pdf"),
                       &CommissioningDialog::SaveReport);
    });
    connect(agentButton_, &QPushButton::clicked, this, [this] {
        AskPathAndSave(QStringLiteral("保存代理配置"), QStringLiteral("代理配置 (*.toml)"), QStringLiteral("toml"),
                       &CommissioningDialog::SaveAgentFile);
    });
    connect(closeButton_, &QPushButton::clicked, this, &CommissioningDialog::reject);
}

commissioning::RoundSettings CommissioningDialog::SettingsFromFields() const
{
    commissioning::RoundSettings settings;
    settings.port = port_->currentText().trimmed();
    settings.baud = rate_->currentText().toInt();
    settings.factoryAddress = factory_->value();
    settings.firstAddress = first_->value();
    settings.count = count_->value();
    settings.pollInterval = pollInterval_;
    settings.timeout = timeout_;
    return settings;
}

void CommissioningDialog::SetFactoryAddress(int address) { factory_->setValue(address); }
void CommissioningDialog::SetFirstAddress(int address) { first_->setValue(address); }
void CommissioningDialog::SetCount(int count) { count_->setValue(count); }

// Only SettingsFromFields reads these two, so new values take effect at the next start and not in
// a running round.
void CommissioningDialog::SetPollTiming(std::chrono::milliseconds pollInterval,
                                        std::optional<std::chrono::milliseconds> timeout)
{
    pollInterval_ = pollInterval;
    timeout_ = timeout;
}

void CommissioningDialog::StartRound()
{
    if (round_.Running())
        return;
    // Asked before anything is reset, so a refusal leaves table and rows as they were. With 5 rows
    // of which 3 are in a sheet, the question names 2.
    if (RowsUnsaved() &&
        QMessageBox::question(this, kCommissioningTitle,
                              QStringLiteral("上一轮有 %1 行尚未保存为表格。仍然开始新的一轮？")
                                  .arg(round_.Rows().size() - rowsSaved_)) != QMessageBox::Yes)
        return;
    // The old display is cleared before Start, since a signal sent from within Start would
    // otherwise have its row or note wiped by these lines.
    table_->setRowCount(0);
    rowsSaved_ = 0;
    SetNote(QString(), false);
    SetFieldsEnabled(false);
    round_.Start(SettingsFromFields());
}

void CommissioningDialog::StopRound()
{
    round_.Stop();
}

// True means that no round is running. The label row is switched off in both cases: only
// OnNeedsLabel opens it, and a round that ends while waiting for a label must not leave it open.
// The save buttons are not touched, so rows can be saved during a round.
void CommissioningDialog::SetFieldsEnabled(bool enabled)
{
    // The casts give the braced list a single element type, without which it could not be deduced
    // from mixed widget pointers.
    for (QWidget* field : {static_cast<QWidget*>(port_), static_cast<QWidget*>(rate_), static_cast<QWidget*>(factory_),
                           static_cast<QWidget*>(first_), static_cast<QWidget*>(count_)})
        field->setEnabled(enabled);
    startButton_->setText(enabled ? QStringLiteral("开始") : QStringLiteral("停止"));
    label_->setEnabled(false);
    labelButton_->setEnabled(false);
    labelPrompt_->setText(QStringLiteral("位置标签"));
}

void CommissioningDialog::OnWaiting(int sequence, int factoryAddress, int nextAddress)
{
    status_->setText(QStringLiteral("等待第 %1 个传感器接入（出厂地址 %2），它将得到地址 %3。")
                         .arg(sequence)
                         .arg(factoryAddress)
                         .arg(nextAddress));
    // Setting the status text has just dropped the counts, so they are appended again.
    ShowCounts();
}

void CommissioningDialog::OnNeedsLabel(int sequence, int address)
{
    status_->setText(QStringLiteral("第 %1 个传感器已改为地址 %2 并检查通过。请输入它的位置标签。").arg(sequence).arg(address));
    labelPrompt_->setText(QStringLiteral("第 %1 个（地址 %2）位置标签").arg(sequence).arg(address));
    // Enabling comes before setFocus because a disabled widget cannot take the focus.
    label_->setEnabled(true);
    labelButton_->setEnabled(true);
    label_->setFocus();
}

// The enabled state of the field is the dialog's only record of a pending label. Code that enables
// or disables it for another reason would change what ConfirmLabel accepts.
bool CommissioningDialog::LabelAsked() const
{
    return label_->isEnabled();
}

// Goes through the same path as the button. A field still enabled afterwards means a refusal,
// whose reason ConfirmLabel has put into the note. The result is also empty when no label was
// asked for, so callers that need to tell the difference check LabelAsked first.
QString CommissioningDialog::EnterLabel(const QString& label)
{
    label_->setText(label);
    ConfirmLabel();
    return LabelAsked() ? note_->text() : QString();
}

void CommissioningDialog::ConfirmLabel()
{
    if (!LabelAsked())
        return;
    // The round judges the label. On refusal the field stays enabled with its text, ready to be
    // corrected and confirmed again.
    const QString refused = round_.SupplyLabel(label_->text());
    if (!refused.isEmpty()) {
        SetNote(refused, true);
        return;
    }
    label_->clear();
    label_->setEnabled(false);
    labelButton_->setEnabled(false);
    labelPrompt_->setText(QStringLiteral("位置标签"));
}

// Appends one line per finished sensor, failed ones included. Value i goes to column
// kFirstValueColumn + i, so value 0 lands in column 3. Missing readings become empty cells rather
// than being left out, which would shift outcome and time to the left.
void CommissioningDialog::OnRowDone(const commissioning::CommissionedSensor& row)
{
    const int index = table_->rowCount();
    table_->insertRow(index);
    QStringList cells{QString::number(row.sequence), row.label, QString::number(row.address)};
    for (int i = 0; i < model::kShownValueCount; ++i)
        cells << (row.values ? model::MeasuredValueText(i, (*row.values)[static_cast<std::size_t>(i)]).value_or(QString())
                             : QString());
    cells << OutcomeWords(row) << row.time.toString(QStringLiteral("HH:mm:ss"));
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells.at(column));
        if (!row.Done())
            item->setForeground(kFaultColor);
        table_->setItem(index, column, item);
    }
    table_->scrollToBottom();
    // Only a success clears the note; after a failed row the last message stays readable.
    if (row.Done())
        SetNote(QString(), false);
    ShowCounts();
}

void CommissioningDialog::OnFinished(commissioning::RoundEnd end, const QString& message)
{
    // Comes first because it also closes a label request that was still pending when the round
    // ended.
    SetFieldsEnabled(true);
    QString text;
    switch (end) {
    case commissioning::RoundEnd::Completed:
        text = QStringLiteral("本轮完成。");
        break;
    case commissioning::RoundEnd::Stopped:
        text = QStringLiteral("本轮已停止。");
        break;
    case commissioning::RoundEnd::NoAddressLeft:
        text = QStringLiteral("没有可用的新地址了，本轮结束。");
        break;
    case commissioning::RoundEnd::PortFailed:
        text = QStringLiteral("端口无法打开，本轮未开始。");
        break;
    }
    status_->setText(text);
    // An empty message leaves the previous note in place, so an earlier fault is not wiped by the
    // end of the round.
    if (!message.isEmpty())
        SetNote(message, true);
    ShowCounts();
}

// Replaces the counts behind the separator instead of adding more. From "本轮完成。 ｜ 已完成 2 个，失败 0 个"
// the cut keeps "本轮完成。" and the current counts follow. Without the cut, each call on an unchanged
// status would append another copy. Status texts must therefore not contain the separator
// themselves.
void CommissioningDialog::ShowCounts()
{
    const QString counts = QStringLiteral("已完成 %1 个，失败 %2 个").arg(round_.DoneCount()).arg(round_.FailedCount());
    const QString text = status_->text();
    const qsizetype cut = text.indexOf(QStringLiteral(" ｜ "));
    status_->setText((cut < 0 ? text : text.left(cut)) + QStringLiteral(" ｜ ") + counts);
}

// An empty text hides the label, so it takes no room in the layout. The style is set on each call,
// since a plain note would otherwise keep the red of an earlier fault.
void CommissioningDialog::SetNote(const QString& text, bool fault)
{
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
    note_->setStyleSheet(fault ? QStringLiteral("color: #c00000;") : QString());
}

QString CommissioningDialog::StatusText() const
{
    return status_->text();
}

QString CommissioningDialog::NoteText() const
{
    return note_->text();
}

QString CommissioningDialog::SaveSheet(const QString& path)
{
    QString error;
    if (!commissioning::WriteSheet(round_.Rows(), path, &error))
        return error;
    // Only a sheet counts as saving; report and agent file leave rowsSaved_ alone. After 4 rows
    // are saved, a fifth makes RowsUnsaved true again, as 4 < 5.
    rowsSaved_ = round_.Rows().size();
    return {};
}

QString CommissioningDialog::SaveReport(const QString& path)
{
    handover_report::HandoverReport report;
    report.technician = UserName();
    report.time = QDateTime::currentDateTime();
    report.toolName = QString::fromLatin1(kProgramName);
    report.toolVersion = QString::fromLatin1(kProgramVersion);
    report.language = handover_report::ReportLanguage::Chinese;
    // Port and rate come from the round's settings, not from the fields, which can be edited once
    // the round is over.
    report.port = round_.Settings().port;
    report.baud = round_.Settings().baud;
    for (const commissioning::CommissionedSensor& row : round_.Rows())
        report.rows << ReportRow(row);
    QString error;
    return handover_report::WriteHandoverReport(report, path, &error) ? QString() : error;
}

// An agent file that exists gets this bus after its own.
QString CommissioningDialog::SaveAgentFile(const QString& path)
{
    QString existing;
    QString error;
    // A failed read ends here, before the write, so a file whose content could not be taken over
    // is not replaced.
    if (!commissioning::ReadAgentFile(path, &existing, &error))
        return error;
    if (!commissioning::WriteAgentFile(path, existing, round_.Settings().port, round_.Settings().baud, round_.Rows(),
                                       &error))
        return error;
    return {};
}

// Shared by the three save buttons, which differ in texts, suffix and the member function passed
// in. A cancelled file dialog returns an empty path and changes nothing. Success shows in the
// note, failure in a message box.
void CommissioningDialog::AskPathAndSave(const QString& caption, const QString& filter, const QString& suffix,
                                         QString (CommissioningDialog::*save)(const QString&))
{
    if (round_.Rows().isEmpty()) {
        SetNote(QStringLiteral("还没有可保存的行。"), true);
        return;
    }
    QString path = QFileDialog::getSaveFileName(this, caption, QString(), filter);
    if (path.isEmpty())
        return;
    // Only a name without a suffix gets one: "site" becomes "site.csv", while "site.txt" stays as
    // typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    const QString error = (this->*save)(path);
    if (error.isEmpty())
        SetNote(QStringLiteral("已保存：%1").arg(QDir::toNativeSeparators(path)), false);
    else
        QMessageBox::warning(this, kCommissioningTitle, error);
}

// Closing stops the round; rows not yet saved as a sheet are not dropped
// without a word.
void CommissioningDialog::done(int result)
{
    // Stopped before the question, whose event loop would otherwise let the round go on adding
    // rows. Answering no skips QDialog::done, so the dialog stays open with its rows, but the
    // round remains stopped.
    round_.Stop();
    if (RowsUnsaved() &&
        QMessageBox::question(this, kCommissioningTitle,
                              QStringLiteral("有 %1 行尚未保存为表格。仍然关闭？").arg(round_.Rows().size() - rowsSaved_)) !=
            QMessageBox::Yes)
        return;
    QDialog::done(result);
}

}  // namespace app
