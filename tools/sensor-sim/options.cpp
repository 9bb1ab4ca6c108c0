/*
 * Turns command-line arguments into an Options value, or into the text of the first fault found,
 * and supplies the usage text. A static table maps an option name to a handler that checks one
 * value and stores it. The parser walks the arguments left to right, looks up the name, fetches
 * the value and runs the handler, stopping at the first error. Rules that span several options
 * wait until the walk has ended, because options may come in any order. Handlers and checks
 * communicate through the Options object and the list of option names used.
 */
#include "options.h"

#include "address_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace sim {

namespace {

// Takes the whole text as one number within low to high, both included. T is deduced from the
// bounds and from out, so they must agree in type: a long field needs bounds such as 1L, and a
// call with mixed bounds has to name T itself.
template <typename T>
bool parse_integer(const std::string& text, T low, T high, T& out)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars reports empty text and overflow through ec, and it stops at the first character
    // that does not fit, so "12x" is caught by ptr != end. It skips no leading blanks and takes no
    // plus sign, so " 5" and "+5" are refused too.
    if (ec != std::errc() || ptr != end || value < low || value > high)
        return false;
    // Written only after every check has passed, so a refused value leaves the caller's field as
    // it was.
    out = value;
    return true;
}

// Accepts what strtod reads in full, exponent forms included: "1e-1" gives 0.1. As with the
// integers, out changes only on success.
bool parse_fraction(const std::string& text, double& out)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test: strtod returns 0 for it with end at the terminator, which
    // would pass as a valid 0. The range is written as a negated "inside" test so that "nan" is
    // refused, since both comparisons are false for it; testing value < 0.0 || value > 1.0 would
    // let it in.
    if (text.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        return false;
    out = value;
    return true;
}

// HOST:PORT, an IPv6 address in brackets; a port from 0 to 65535.
bool parse_host_port(const std::string& text, Options& o)
{
    std::string host;
    std::size_t colon = std::string::npos;
    // Both branches leave host without brackets and colon at the separator before the port. For
    // "[::1]:502" the "]:" is at 4, so host is the 3 characters from 1, "::1", and colon is 5.
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The last colon is taken as the separator. "::1:502" would split into "::1" and "502",
        // which is why a colon left in the host is refused below: without brackets nobody can tell
        // where the address ends.
        colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = text.substr(0, colon);
        if (host.find(':') != std::string::npos)
            return false;  // an IPv6 address needs its brackets
    }
    // The port is stored by parse_integer itself and the host only afterwards, so a refused text
    // changes neither. A host is needed even with a good port, because an empty tcpHost means that
    // TCP is off.
    if (host.empty() || !parse_integer(text.substr(colon + 1), 0, 65535, o.tcpPort))
        return false;
    o.tcpHost = host;
    return true;
}

// Swaps the arguments into the order that the table's handlers are called with.
bool parse_host_port_option(Options& o, const std::string& v)
{
    return parse_host_port(v, o);
}

// Replaces the whole list, so the last --address wins, unlike the fault options below, which add
// up. addressesGiven records that the list was asked for: its default, address 1, looks the same
// as an explicit "--address 1". A faulty list changes nothing and its problem text goes back to
// the caller.
std::string apply_addresses(Options& o, const std::string& v)
{
    AddressList list = parse_address_list(v);
    if (list.problem.empty()) {
        o.addresses = std::move(list.addresses);
        o.addressesGiven = true;
    }
    return list.problem;
}

// Repeatable: each use adds to the addresses named before.
std::string apply_silent_addresses(Options& o, const std::string& v)
{
    // Whether a sensor exists at these addresses is not checked here, because --address may still
    // follow; unsimulated_fault_address does it after the last argument.
    const AddressList list = parse_address_list(v);
    if (list.problem.empty())
        o.silentAddresses.insert(o.silentAddresses.end(), list.addresses.begin(), list.addresses.end());
    return list.problem;
}

// Adds ADDRESS:CODE pairs to those of earlier uses. Returns an empty string when all were taken,
// otherwise the reason.
std::string apply_exception_addresses(Options& o, const std::string& v)
{
    const AddressCodes pairs = parse_address_codes(v);
    if (!pairs.problem.empty())
        return pairs.problem;
    for (const auto& [address, code] : pairs.codes) {
        // emplace never overwrites, so an address already in the map is refused instead of
        // silently getting the later code. "9:2" followed by another use with "9:4" ends here.
        // Pairs before the clash stay stored, but the error stops the parse.
        if (!o.exceptionAddresses.emplace(address, code).second)
            return "address " + std::to_string(address) + " is given two exception codes";
    }
    return {};
}

// One row of the option table. A row sets either apply or applyOrExplain, not both: apply gives a
// plain yes or no, and the message is then built from accepted, while applyOrExplain words the
// fault itself. The default on the last member lets most rows leave it out.
struct OptionSpec {
    std::string_view name;
    bool takesValue;
    std::string_view accepted;  // for the error message
    std::function<bool(Options&, const std::string&)> apply;
    // Instead of `apply`, for values whose fault needs its own words: empty when taken.
    std::function<std::string(Options&, const std::string&)> applyOrExplain = nullptr;
};

// The single place where options other than help are declared. A new option needs a row here, a
// field in Options, its lines in help_text and, if it depends on other options, a check in
// combination_problem.
const std::vector<OptionSpec>& option_table()
{
    // Built once, on the first call, and kept until the program ends, so pointers to its rows stay
    // valid. Flag handlers return the assignment itself, which is true, so they report success.
    // Bounds here must match the texts next to them, since the error message quotes the text and
    // not the bounds.
    static const std::vector<OptionSpec> table = {
        {"--address", true, "an address from 1 to 247, a range such as 1-32 or a list such as 1,3,5-9", nullptr, apply_addresses},
        {"--baud", true, "50 to 4000000", [](Options& o, const std::string& v) { return parse_integer(v, 50, 4000000, o.baud); }},
        {"--delay", true, "0 to 60000 ms", [](Options& o, const std::string& v) { return parse_integer(v, 0, 60000, o.delayMs); }},
        {"--seed", true, "an unsigned integer", [](Options& o, const std::string& v) { return parse_integer<std::uint64_t>(v, 0, UINT64_MAX, o.seed); }},
        {"--log", false, "", [](Options& o, const std::string&) { return o.log = true; }},
        {"--stats", false, "", [](Options& o, const std::string&) { return o.stats = true; }},
        {"--device", true, "a device path", [](Options& o, const std::string& v) { o.device = v; return !v.empty(); }},
        {"--tcp", true, "HOST:PORT (PORT 0 to 65535, an IPv6 address in brackets)", parse_host_port_option},
        {"--drop-connection-after", true, "1 to 1000000000", [](Options& o, const std::string& v) { return parse_integer(v, 1L, 1000000000L, o.dropConnectionAfter); }},
        {"--reply-times", true, "a file path", [](Options& o, const std::string& v) { o.replyTimesPath = v; return !v.empty(); }},
        {"--match-rate", false, "", [](Options& o, const std::string&) { return o.matchRate = true; }},
        {"--silent", false, "", [](Options& o, const std::string&) { return o.silent = true; }},
        {"--bad-crc", false, "", [](Options& o, const std::string&) { return o.badCrc = true; }},
        {"--exception", true, "1 to 255", [](Options& o, const std::string& v) { return parse_integer(v, 1, 255, o.exceptionCode); }},
        {"--split", false, "", [](Options& o, const std::string&) { return o.split = true; }},
        {"--truncate", true, "0 to 255", [](Options& o, const std::string& v) { return parse_integer(v, 0, 255, o.truncate); }},
        {"--garbage", true, "0 to 255", [](Options& o, const std::string& v) { return parse_integer(v, 0, 255, o.garbage); }},
        {"--flood", true, "0 to 16777216", [](Options& o, const std::string& v) { return parse_integer(v, 0, 16777216, o.flood); }},
        {"--ignore-writes", false, "", [](Options& o, const std::string&) { return o.ignoreWrites = true; }},
        {"--drop", true, "a fraction from 0 to 1", [](Options& o, const std::string& v) { return parse_fraction(v, o.drop); }},
        {"--no-drift", false, "", [](Options& o, const std::string&) { return o.noDrift = true; }},
        {"--silent-address", true, "a list of addresses such as 7 or 1,3,5-9", nullptr, apply_silent_addresses},
        {"--exception-address", true, "ADDRESS:CODE, or a list such as 9:2,10:4", nullptr, apply_exception_addresses},
        {"--arrivals", true, "1 to 247", [](Options& o, const std::string& v) { return parse_integer(v, 1, 247, o.arrivals); }},
        {"--factory-address", true, "an address from 1 to 247", [](Options& o, const std::string& v) { return parse_integer(v, 1, 247, o.factoryAddress); }},
        {"--arrival-delay", true, "0 to 600000 ms", [](Options& o, const std::string& v) { return parse_integer(v, 0, 600000, o.arrivalDelayMs); }},
        {"--stubborn-arrival", true, "an arrival's number from 1 to 247", [](Options& o, const std::string& v) {
             // Goes through a local because the option is repeatable and appends to a list. The
             // upper bound is only the largest possible --arrivals; the comparison with the actual
             // number is made in arrival_problem.
             int number = 0;
             if (!parse_integer(v, 1, 247, number))
                 return false;
             o.stubbornArrivals.push_back(number);
             return true;
         }},
        {"--collide-at", true, "an address from 1 to 247", [](Options& o, const std::string& v) { return parse_integer(v, 1, 247, o.collideAt); }},
        {"--query-collides", false, "", [](Options& o, const std::string&) { return o.queryCollides = true; }},
    };
    return table;
}

// Matches whole names only, so an abbreviation such as "--addr" is unknown. Returns null for an
// unknown name; otherwise the pointer refers into the static table and must not be freed.
const OptionSpec* find_option(std::string_view name)
{
    for (const OptionSpec& entry : option_table()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// What is wrong with the value; empty when it is taken.
std::string apply_value(const OptionSpec& entry, Options& o, const std::string& value)
{
    // Has to be tested first: rows with applyOrExplain hold an empty apply, and calling an empty
    // std::function throws.
    if (entry.applyOrExplain)
        return entry.applyOrExplain(o, value);
    if (entry.apply(o, value))
        return {};
    // For "--baud 10" this gives "'10' is not 50 to 4000000", and parse_options puts the option's
    // name in front.
    return "'" + value + "' is not " + std::string(entry.accepted);
}

// True for an address from the --address list; arrivals do not count. The binary search relies on
// the list being ascending, so whatever fills o.addresses must keep it sorted. An empty list gives
// false.
bool simulated(const Options& o, int address)
{
    return std::binary_search(o.addresses.begin(), o.addresses.end(), address);
}

// A fault for an address no sensor starts at would silently do nothing.
std::string unsimulated_fault_address(const Options& o)
{
    // Only the --address list counts here. With "--arrivals 3 --silent-address 1" and no --address
    // the list is empty by now, so the option is refused even though arrivals come at address 1.
    for (int address : o.silentAddresses) {
        if (!simulated(o, address))
            return "--silent-address: no sensor is simulated at address " + std::to_string(address) + " (see --address)";
    }
    for (const auto& [address, code] : o.exceptionAddresses) {
        if (!simulated(o, address))
            return "--exception-address: no sensor is simulated at address " + std::to_string(address) + " (see --address)";
    }
    return {};
}

// The arrivals' options make sense only together, and the factory address is
// theirs alone: an addressed sensor there would collide with every arrival.
std::string arrival_problem(const Options& o, const std::vector<std::string>& given)
{
    // --arrivals accepts nothing below 1, so 0 can only mean that it was not used.
    if (o.arrivals == 0) {
        for (const char* name : {"--factory-address", "--arrival-delay", "--stubborn-arrival"}) {
            // The names used are searched because the values cannot tell: "--factory-address 1"
            // leaves the field at its default of 1 and must still be refused without --arrivals.
            if (std::find(given.begin(), given.end(), name) != given.end())
                return std::string(name) + " needs --arrivals";
        }
        return {};
    }
    const std::string factory = std::to_string(o.factoryAddress);
    if (simulated(o, o.factoryAddress))
        return "--address names " + factory + ", the factory address where --arrivals come; the sensors already "
               "addressed must be at other addresses (see --factory-address)";
    // Arrivals are numbered from 1, so with "--arrivals 2" the number 2 is the last valid one and
    // 3 is refused. Without this check such an option would pass without any effect.
    for (int number : o.stubbornArrivals) {
        if (number > o.arrivals)
            return "--stubborn-arrival: there is no arrival " + std::to_string(number) + " (--arrivals " +
                   std::to_string(o.arrivals) + ")";
    }
    return {};
}

// The second colliding sensor needs a first one at the same address. That is either a sensor from
// --address or, when there are arrivals, the one at the factory address: "--arrivals 2
// --collide-at 1" passes although the address list is empty.
std::string collision_problem(const Options& o)
{
    if (o.collideAt == 0 || simulated(o, o.collideAt) || (o.arrivals > 0 && o.collideAt == o.factoryAddress))
        return {};
    return "--collide-at: no sensor is simulated at address " + std::to_string(o.collideAt) +
           " (see --address, or --arrivals at the factory address)";
}

// Checks what no single option can decide, and returns the first problem or an empty string. It
// takes Options by non-const reference because it also settles the final address list, which the
// checks after that step read.
std::string combination_problem(Options& o, const std::vector<std::string>& given)
{
    if (!o.device.empty() && !o.tcpHost.empty())
        return "--device and --tcp exclude each other";
    if (o.dropConnectionAfter > 0 && o.tcpHost.empty())
        return "--drop-connection-after needs --tcp";
    // Must come before arrival_problem. The list defaults to address 1 and so does the factory
    // address, so a plain "--arrivals 3" would otherwise be refused for a sensor that the user
    // never asked for.
    if (o.arrivals > 0 && !o.addressesGiven)
        o.addresses.clear();  // the bus has the arrivals only
    if (std::string problem = arrival_problem(o, given); !problem.empty())
        return problem;
    if (std::string problem = collision_problem(o); !problem.empty())
        return problem;
    return unsimulated_fault_address(o);
}

}  // namespace

// Returns at the first fault with error set; the options filled in up to then are not a usable
// set. When error is empty, the combination checks have passed too.
ParsedOptions parse_options(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    std::vector<std::string> given;  // the names of the options used
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Splits at the first equals sign, so a value may contain more of them:
        // "--device=/tmp/a=b" gives "/tmp/a=b". The value has to be copied out before resize cuts
        // it off the name.
        if (const auto eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
            value = name.substr(eq + 1);
            name.resize(eq);
            // A flag of its own, because an inline value may be empty. "--device=" must not take
            // the next argument as its value, and "--log=" must be refused as a flag with a value.
            inlineValue = true;
        }
        // Does not end the walk, so the arguments after it are still parsed and help and error can
        // both be set in the result.
        if (name == "--help" || name == "-h") {
            parsed.help = true;
            continue;
        }
        const OptionSpec* entry = find_option(name);
        if (entry == nullptr) {
            parsed.error = "unknown option " + args[i];
            return parsed;
        }
        if (entry->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                parsed.error = name + " needs a value (" + std::string(entry->accepted) + ")";
                return parsed;
            }
            // Steps past the value so that the loop does not read it as an option. It is taken as
            // it stands, even when it starts with "--".
            value = args[++i];
        } else if (!entry->takesValue && inlineValue) {
            parsed.error = name + " takes no value";
            return parsed;
        }
        if (const std::string problem = apply_value(*entry, parsed.options, value); !problem.empty()) {
            parsed.error = name + ": " + problem;
            return parsed;
        }
        // The bare name is stored, without any "=value", so the search in arrival_problem finds
        // both spellings.
        given.push_back(name);
    }
    // Runs once every option is stored; an empty result leaves error empty, which marks success.
    parsed.error = combination_problem(parsed.options, given);
    return parsed;
}

// The text is written by hand and nothing ties it to the code, so a changed range, default or
// start value has to be changed here too.
std::string help_text()
{
    // A raw string: line breaks and quotes come out as typed, and the text starts right after the
    // opening parenthesis to avoid a blank first line. A closing parenthesis directly followed by
    // a double quote would end it early.
    return R"(Usage: pv28d4n-sim [options]

A simulated PV28D4N environmental sensor, or a bus of them: Modbus RTU slaves
on one serial line.
Without --device it creates a pseudo-terminal and prints its path as the first
line on stdout, "PTY /dev/pts/N"; with --device it prints "DEVICE <path>".
Point a COM entry at that path (PV28D4N_COM1=/dev/pts/N). With --tcp it serves
as a serial device server in "TCP server" mode does (raw RTU bytes, no Modbus
TCP header) and prints "TCP HOST:PORT"; point a COM entry at it with
PV28D4N_COM1=tcp://HOST:PORT. SIGINT or SIGTERM ends it with exit code 0.

Options:
  --address LIST   bus addresses, 1 to 247: one (7), a range (1-32) or a list
                   (1,3,5-9); a sensor of its own at each (default 1). See
                   "A bus of sensors" below.
  --baud N         line speed (default 9600). Every reply byte is paced at 10
                   bits per character of this rate; a real device is also set
                   to this speed, 8 data bits, no parity, 1 stop bit.
  --delay MS       turnaround between a request and its reply (default 5)
  --seed N         seed of the measured values' drift and of --drop/--garbage
                   (default 1)
  --no-drift       the measured values stay at their start values (see the
                   register map), so that what each sensor holds is known
  --device PATH    use this serial device instead of creating a pseudo-terminal
  --tcp HOST:PORT  serve on this TCP address instead (HOST a name, an IPv4
                   address or [an IPv6 address]; PORT 0 takes a free port).
                   One client at a time: a new connection replaces the one
                   before. Replies are paced at --baud, as a server paces its
                   RS-485 side.
  --drop-connection-after N
                   with --tcp, close each connection after N replies
  --log            every frame in and out, timestamped, as hex on stderr
  --stats          counts of frames and replies on stderr at exit
  --reply-times F  append one line per reply to file F: the CLOCK_MONOTONIC
                   time in nanoseconds at which its last byte was written
  --match-rate     on a pseudo-terminal, hear only requests sent while the
                   client has set the line to --baud, as on a real line; bytes
                   sent at another rate are discarded
  --help           this text

Fault modes (applied to every reply; the request itself is still carried out):
  --silent         never reply
  --bad-crc        send replies with the CRC bytes inverted
  --exception C    refuse every request addressed to us with exception code C;
                   the request is not carried out
  --split          send each reply in two parts, 50 ms apart
  --truncate N     send only the first N bytes of each reply
  --garbage N      send N stray bytes before each reply
  --flood N        send N stray bytes as fast as the line takes them, once,
                   before the first reply
  --drop P         leave out a fraction P (0 to 1) of the replies, chosen
                   deterministically by --seed
  --ignore-writes  answer every write (parameter or address) as if it were
                   carried out, but keep the old value, as a sensor whose
                   memory no longer takes writes

Fault modes of single sensors on a bus (the modes above apply to every one):
  --silent-address LIST
                   the sensors at these addresses never reply; the request
                   itself is still carried out. Repeatable.
  --exception-address ADDRESS:CODE[,ADDRESS:CODE...]
                   the sensor at ADDRESS refuses every request with exception
                   code CODE (1 to 255) instead of carrying it out; it wins
                   over --exception. Repeatable.
  Each ADDRESS must be one that --address names. A fault stays with its
  sensor when the sensor's address changes.

New sensors arriving at the factory address:
  --arrivals K     K new sensors arrive one after another at the factory
                   address, as a technician connects them one at a time. The
                   first is there from the start; each next one arrives
                   --arrival-delay after the one before has left the factory
                   address (by an address change), so only one arrived sensor
                   sits there at a time. Arrival I starts with the values of a
                   sensor at address 100 + I (arrival 1: 2600, 6100, 200, 500,
                   10100, 1975), drifts on a stream of its own unless
                   --no-drift, and has parameters of its own. The sensors of
                   --address are the bus's sensors already addressed; they
                   must not include the factory address. Without --address
                   the bus has the arrivals only.
  --factory-address A
                   where the arrivals come (default 1)
  --arrival-delay MS
                   time from one sensor leaving the factory address to the
                   next arriving there (default 300). A tool that checks that
                   nothing answers at the factory address after a change must
                   be done within it, or the next sensor already answers.
  --stubborn-arrival I
                   arrival I (1 to K) answers the address change as if it were
                   carried out but keeps the factory address, as
                   --ignore-writes does for that sensor alone (its parameter
                   writes change nothing either). While it sits there, no
                   next sensor arrives. Repeatable.

Sensors whose replies collide:
  --collide-at A   two sensors answer at address A, as two devices set to one
                   address on a real line: the one --address puts there and a
                   second one that starts with the values of a sensor at
                   200 + A. Both carry out every request to A, a write too;
                   their replies, sent at once, come out as the bitwise AND
                   of the two frames byte by byte, the longer frame's tail
                   alone past the end of the shorter. Equal replies (as the
                   address change's) come out unchanged. An address change
                   sent to A moves both. With --arrivals, A may be the factory
                   address: then arrival 1 comes as two sensors at once (the
                   second starts as one at 200 + A, and is stubborn if
                   arrival 1 is); once both have left, arrival 2 comes alone,
                   so K arrivals bring K + 1 sensors. Otherwise A must be one
                   that --address names.
  --query-collides every sensor of the bus answers the address query at 250,
                   and the replies collide as with --collide-at

Register map (holding registers, function 03):
  0  temperature        x100 degC    (starts at 2500)
  1  relative humidity  x100 %RH     (6000)
  2  illuminance        lux / 10     (100)
  3  carbon dioxide     ppm          (400)
  4  air pressure       x100 kPa     (10000)
  5  soil temperature   x100 degC    (1875)
     The sensor at address A starts each of registers 0 to 5 at this value
     plus A - 1 (at address 7: 2506, 6006, 106, 406, 10006, 1881). They drift
     a little after every read that covers them, unless --no-drift.
  6  + i  calibration parameter i, i = 0 to 11; defaults:
     0 voltage value 10000, 1 CO2 scale factor 10000, 2 CO2 offset 0,
     3 voltage low 0, 4 voltage high 45000, 5 range lower limit 0,
     6 range upper limit 5000, 7 temperature offset 0, 8 humidity offset 0,
     9 illuminance range scaling 10000, 10 illuminance offset 0,
     11 air-pressure offset 0   (scale factors hold value x 10000)
  18 unused, reads 0

Requests and replies (hex; CC = CRC-16/MODBUS, low byte first):
  read        AA 03 RH RL NH NL CC    -> AA 03 2N values... CC
              any range within 0 to 18; outside it: exception 02;
              a count of 0 or above 125: exception 03
  write param AA 06 0A 07..11 VH VL CC -> the request echoed; stores
              parameter 1..11, read back at register 6 + i.
              Parameter 0 cannot be written.
  new address AA 06 0B 00 00 NEW CC   -> NEW 06 01 NEW CC   (from NEW, 6 bytes)
              NEW must be 1 to 35 and held by no other sensor of the bus,
              otherwise exception 03
  query addr  FA 25 02 00 00 01 99 FE -> AA 25 01 AA CC     (6 bytes)
              answered at bus address 250 and at our own address
  function 06 to any other register: exception 02
  any other function: exception 01
  exception reply: AA (function + 80) CODE CC
  A frame with a wrong CRC or for another address is ignored. A write to
  the broadcast address 0 is carried out without a reply.

A bus of sensors (--address with several addresses):
  Each sensor has its own measured values, drifting on a stream of its own
  drawn from --seed and its starting address (runs repeat), its own
  parameters and its own address. A request to an address no sensor holds
  gets no reply. A broadcast write is carried out by every sensor. On a real
  line every sensor answers the address query at 250 and the replies
  collide; here only the sensor at the lowest address answers it (both, with
  --collide-at there), unless --query-collides. An address change to an
  address that another sensor holds is refused, so a broadcast address
  change moves one sensor at most and no two sensors come to share an
  address; only --collide-at puts two at one.
)";
}

}  // namespace sim
