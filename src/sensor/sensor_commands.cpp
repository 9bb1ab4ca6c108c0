/*
 * Ties the window's commands, the poll timer and the engine's replies to the four helpers that do
 * the work. Commands go out through the helpers to the engine, which hands replies back through
 * the ReplyRules methods and BlockWalked. Commands that may open a message box hold a Running
 * guard, and CycleTick reads that shared count to decide whether to poll.
 */
#include "sensor/sensor_commands.h"

namespace sensor {

SensorCommands::SensorCommands(exchange::Panel& panel, exchange::RequestEngine& engine, exchange::WindowState& state,
                               QObject* parent)
    : QObject(parent),
      panel_(panel),
      engine_(engine),
      state_(state),
      measured_(panel, engine),
      polling_(panel, state, [this] { measured_.SinglePoll(); }),
      parameters_(panel, engine, state),
      address_(panel, engine)
{
    // The engine keeps a pointer to this object until the destructor clears it, so the engine must
    // outlive it.
    engine_.SetReplyRules(this);
    connect(&polling_.Timer2(), &QTimer::timeout, this, &SensorCommands::CycleTick);
    connect(&engine_, &exchange::RequestEngine::BlockWalked, this, &SensorCommands::OnBlockWalked);
}

SensorCommands::~SensorCommands()
{
    engine_.SetReplyRules(nullptr);
}

void SensorCommands::SinglePoll()
{
    Running running(running_);
    measured_.SinglePoll();
}

void SensorCommands::StartCycle()
{
    // Start may show a message while the timer still runs from an earlier start; the guard drops
    // ticks meanwhile.
    Running running(running_);
    polling_.Start();
}

void SensorCommands::StopCycle()
{
    // No guard is needed, since stopping the timer opens no message box.
    polling_.Stop();
}

void SensorCommands::CycleTick()
{
    // A tick that finds a command still waiting in its message box is
    // dropped, so the cycle never stacks message boxes.
    if (running_ > 0 || (ticksHeld_ && ticksHeld_()))
        return;
    // The tick counts itself too: while its own message box is open running_ is 1, and the next
    // tick is dropped.
    Running running(running_);
    polling_.Tick();
}

void SensorCommands::HoldTicksWhile(std::function<bool()> held)
{
    ticksHeld_ = std::move(held);
}

QTimer& SensorCommands::Timer2()
{
    return polling_.Timer2();
}

void SensorCommands::ReadAllParams()
{
    Running running(running_);
    parameters_.ReadAllParams();
}

void SensorCommands::ReadParam(int index)
{
    Running running(running_);
    parameters_.ReadParam(index);
}

void SensorCommands::WriteParam(int index)
{
    Running running(running_);
    parameters_.WriteParam(index);
}

void SensorCommands::QueryAddress()
{
    Running running(running_);
    address_.QueryAddress();
}

void SensorCommands::ChangeAddress()
{
    Running running(running_);
    address_.ChangeAddress();
}

void SensorCommands::ShowRegister(int registerNumber, std::uint16_t value)
{
    // Measured values are tried first, then parameters; a register that belongs to neither is
    // ignored.
    if (!measured_.ShowRegister(registerNumber, value))
        parameters_.ShowRegister(registerNumber, value);
}

void SensorCommands::ShowSingleParam(const QByteArray& reply)
{
    parameters_.ShowSingleParam(reply);
}

void SensorCommands::ShowAddress(const QByteArray& reply)
{
    address_.ShowAddress(reply);
}

void SensorCommands::OnBlockWalked(const QList<exchange::WalkedRegister>& registers)
{
    if (const auto sample = SampleOfWalk(registers, panel_, state_))
        emit SampleTaken(*sample);
}

}  // namespace sensor
