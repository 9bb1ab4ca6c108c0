// The receive path under every pending request kind: the serial component
// delivers arbitrary bytes in arbitrary chunks, and other events between
// them, to the request engine and the sensor's reply rules.
//
// Input: CmdType selector, StartReadId (2 bytes), ParamIndex (2 bytes),
// receive threshold, then chunks: a length byte and that many bytes, or 0xFF
// for an event that is not received bytes.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "fake_serial.h"
#include "memory_panel.h"
#include "sensor/sensor_commands.h"
#include "fuzz_input.h"

namespace {

constexpr std::uint8_t kOtherEvent = 0xFF;

const MemoryPanel& PristinePanel()
{
    static const MemoryPanel panel = [] {
        MemoryPanel p;
        AddWindowControls(p);
        return p;
    }();
    return panel;
}

// Built once; each input starts from a fresh window and window state.
struct Window {
    Window() { serial.SetPortOpen(true); }
    MemoryPanel panel = PristinePanel();
    FakeSerial serial;
    exchange::WindowState state;
    exchange::RequestEngine engine{panel, serial, state};
    sensor::SensorCommands commands{panel, engine, state};
};

// Every kind the engine knows, and values it must treat as "nothing".
constexpr std::int16_t kCmdTypes[] = {0, 1, 2, 3, 5, 4, 6, -1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Window window;
    MemoryPanel& panel = window.panel;
    FakeSerial& serial = window.serial;
    exchange::WindowState& state = window.state;
    panel = PristinePanel();
    state = exchange::WindowState();
    serial.SetInBufferCount(0);
    // The fake keeps every request the rules send in reply; over millions of
    // inputs that history alone would fill the memory.
    serial.written.clear();

    FuzzInput input(data, size);

    state.CmdType = static_cast<exchange::CmdType>(kCmdTypes[input.Byte() % std::size(kCmdTypes)]);
    state.StartReadId = input.Int16();
    state.ParamIndex = input.Int16();
    serial.SetRThreshold(input.Byte());
    while (!input.Empty()) {
        const std::uint8_t header = input.Byte();
        if (header == kOtherEvent)
            serial.RaiseEvent(seriallink::comEventRxOver);
        else
            serial.Receive(input.Bytes(header));
    }
    return 0;
}
