// runnoch-modbus-sim: a Modbus TCP or RTU device for examples, tests and
// people without hardware. It serves coils, discrete inputs, input registers
// and holding registers for one or more unit ids on one port or serial line,
// prints every write it receives, and takes changes of its values from
// standard input.
//
//   runnoch-modbus-sim [--host ADDR] [--port N] [--unit ID]... [--size N]
//                      [--delay MS]
//   runnoch-modbus-sim --serial DEVICE[:BAUD:FORMAT] [--wire-time] [--unit ID]...
//                      [--size N] [--delay MS]
//
//   --host   address to listen on (default 127.0.0.1; 0.0.0.0 for all)
//   --port   TCP port (default 5020; 0 picks a free one)
//   --unit   a unit id served (0 to 255, repeatable; default 1). Requests for
//            another id get the gateway exception "target failed to respond".
//   --size   addresses per table (default 1000); others answer "illegal data
//            address"
//   --delay  answer every request that many ms late (a slow device)
//   --serial serve Modbus RTU on a serial device instead (FORMAT as 8E1; the
//            device alone is 19200 8E1); requests for an id not served get
//            no answer, as on a real line
//   --wire-time  on a serial device, answer no sooner than the request and
//            the answer would take on a line of that baud rate (a
//            pseudo-terminal passes bytes at once)
//
// Standard output: "listening on HOST:PORT" (or "listening on DEVICE:BAUD:
// FORMAT") once it accepts requests, then
// one line per write: "write ID:TABLE ADDRESS = VALUE..." (for example
// "write 1:co 0 = 1", "write 1:hr 4 = 100 200" for two registers from 4).
//
// Standard input, one command per line:
//   [ID:]TABLE ADDRESS VALUE...   set values from ADDRESS on (ID default: the
//                                 first --unit); TABLE co, di, ir or hr
//   show [ID:]TABLE ADDRESS [N]   print "ID:TABLE ADDRESS = VALUE..."
//   delay MS                      answer that many ms late from now on
//   stats                         print "stats ID requests R reads D writes W"
//                                 per unit
//   quit                          end (so does the end of standard input
//                                 when --keep is not given)
// A wrong command prints "error: ..." on standard error and changes nothing.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/modbus_serial.h"
#include "io/modbus_table.h"
#include "net/big_endian.h"

namespace {

using rn::ModbusTable;

struct Unit {
    modbus_mapping_t* Map = nullptr;
    long Requests = 0;
    long Reads = 0;
    long Writes = 0;
};

struct Options {
    std::string Host = "127.0.0.1";
    int Port = 5020;
    std::vector<int> Units;
    int Size = 1000;
    int DelayMs = 0;
    bool Keep = false;
    bool Serial = false;
    rn::CSerialSettings Line;
    bool WireTime = false;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: runnoch-modbus-sim [--host ADDR] [--port N] [--unit ID]... [--size N] "
                 "[--delay MS] [--keep]\n"
                 "       runnoch-modbus-sim --serial DEVICE[:BAUD:FORMAT] [--wire-time] "
                 "[--unit ID]... [--size N] [--delay MS] [--keep]\n");
}

// --help: what the program is, its options and its commands (also the text
// of its man page).
void Help() {
    std::fputs(
        "Usage: runnoch-modbus-sim [--host ADDR] [--port N] [--unit ID]... [--size N]\n"
        "                          [--delay MS] [--keep]\n"
        "A Modbus TCP device for examples, tests and people without hardware: coils,\n"
        "discrete inputs, input registers and holding registers for one or more unit\n"
        "ids on one port. Prints \"listening on HOST:PORT\", then one line per write\n"
        "it receives (\"write 1:co 0 = 1\").\n"
        "\n"
        "Options:\n"
        "  --host ADDR   address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
        "  --port N      TCP port (default 5020; 0 picks a free one)\n"
        "  --unit ID     a unit id served (0 to 255, repeatable; default 1)\n"
        "  --size N      addresses per table (default 1000)\n"
        "  --delay MS    answer every request that many ms late (a slow device)\n"
        "  --keep        keep running at the end of standard input\n"
        "  --help        this text\n"
        "\n"
        "Commands on standard input, one per line:\n"
        "  [ID:]TABLE ADDRESS VALUE...   set values from ADDRESS on; TABLE co, di, ir or hr\n"
        "  show [ID:]TABLE ADDRESS [N]   print \"ID:TABLE ADDRESS = VALUE...\"\n"
        "  delay MS                      answer that many ms late from now on\n"
        "  stats                         print the requests served per unit\n"
        "  quit                          end\n",
        stdout);
}

bool Number(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long value = 0;
        if (arg == "--keep") {
            options.Keep = true;
            continue;
        }
        if (arg == "--wire-time") {
            options.WireTime = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string next = argv[++i];
        if (arg == "--host") options.Host = next;
        else if (arg == "--port" && Number(next, 0, 65535, value)) options.Port = int(value);
        else if (arg == "--unit" && Number(next, 0, 255, value)) options.Units.push_back(int(value));
        else if (arg == "--size" && Number(next, 1, 65536, value)) options.Size = int(value);
        else if (arg == "--delay" && Number(next, 0, 600000, value)) options.DelayMs = int(value);
        else if (arg == "--serial" && rn::ParseSerialPort(next, options.Line)) options.Serial = true;
        else return false;
    }
    if (options.Units.empty()) options.Units.push_back(1);
    return true;
}

class Simulator {
public:
    explicit Simulator(const Options& options) : m_Options(options) {}
    ~Simulator() {
        for (auto& [id, unit] : m_Units) modbus_mapping_free(unit.Map);
        for (int fd : m_Clients) close(fd);
        if (m_Listen >= 0) close(m_Listen);
        if (m_Context) modbus_free(m_Context);
    }

    bool Open() {
        for (int id : m_Options.Units) {
            Unit& unit = m_Units[id];
            if (!unit.Map)
                unit.Map = modbus_mapping_new(m_Options.Size, m_Options.Size, m_Options.Size,
                                              m_Options.Size);
            if (!unit.Map) return false;
        }
        if (m_Options.Serial) return OpenSerial();
        m_Context = modbus_new_tcp(m_Options.Host.c_str(), m_Options.Port);
        if (!m_Context) return false;
        modbus_set_indication_timeout(m_Context, 1, 0);
        m_Listen = modbus_tcp_listen(m_Context, 16);
        if (m_Listen < 0) return false;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length);
        std::printf("listening on %s:%d\n", m_Options.Host.c_str(), ntohs(address.sin_port));
        std::fflush(stdout);
        return true;
    }

    int Run() {
        if (m_Options.Serial) return RunSerial();
        bool input = true;
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({m_Listen, POLLIN, 0});
            if (input) fds.push_back({0, POLLIN, 0});
            for (int fd : m_Clients) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            size_t at = 0;
            if (fds[at++].revents & POLLIN) {
                const int fd = accept(m_Listen, nullptr, nullptr);
                if (fd >= 0) m_Clients.push_back(fd);
            }
            if (input && (fds[at++].revents & (POLLIN | POLLHUP))) {
                std::string line;
                if (!ReadLine(line)) {
                    if (!m_Options.Keep) return 0;
                    input = false;
                } else if (!Command(line)) {
                    return 0;
                }
            }
            std::vector<int> closed;
            for (; at < fds.size(); ++at)
                if (fds[at].revents & (POLLIN | POLLHUP | POLLERR))
                    if (!Serve(fds[at].fd)) closed.push_back(fds[at].fd);
            for (int fd : closed) {
                close(fd);
                std::erase(m_Clients, fd);
            }
        }
    }

private:
    // One line of standard input, read byte by byte so that nothing is
    // buffered past it while poll watches the descriptor.
    static bool ReadLine(std::string& line) {
        line.clear();
        char c = 0;
        for (;;) {
            const ssize_t n = read(0, &c, 1);
            if (n <= 0) return !line.empty();
            if (c == '\n') return true;
            line += c;
        }
    }

    // False when the program should end.
    bool Command(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) return true;
        if (word == "quit") return false;
        if (word == "stats") {
            for (auto& [id, unit] : m_Units)
                std::printf("stats %d requests %ld reads %ld writes %ld\n", id, unit.Requests,
                            unit.Reads, unit.Writes);
            std::fflush(stdout);
            return true;
        }
        if (word == "delay") {
            long value = 0;
            std::string text;
            if (in >> text && Number(text, 0, 600000, value)) m_Options.DelayMs = int(value);
            else Error(line);
            return true;
        }
        const bool show = word == "show";
        if (show && !(in >> word)) return Error(line);
        int id = m_Options.Units.front();
        const size_t colon = word.find(':');
        long value = 0;
        if (colon != std::string::npos) {
            if (!Number(word.substr(0, colon), 0, 255, value) || !m_Units.count(int(value)))
                return Error(line);
            id = int(value);
            word = word.substr(colon + 1);
        }
        ModbusTable table;
        std::string text;
        long address = 0;
        if (!rn::ParseModbusTable(word, table) || !(in >> text) ||
            !Number(text, 0, m_Options.Size - 1, address))
            return Error(line);
        std::vector<long> values;
        while (in >> text) {
            if (!Number(text, rn::IsBitTable(table) ? 0 : -32768,
                        rn::IsBitTable(table) ? 1 : 65535, value))
                return Error(line);
            values.push_back(value);
        }
        if (show) {
            const long count = values.empty() ? 1 : values[0];
            Print("", id, table, int(address), int(std::min<long>(count, m_Options.Size - address)));
            return true;
        }
        if (values.empty() || address + long(values.size()) > m_Options.Size) return Error(line);
        modbus_mapping_t* map = m_Units[id].Map;
        for (size_t i = 0; i < values.size(); ++i) {
            const int a = int(address + long(i));
            switch (table) {
                case ModbusTable::Coil: map->tab_bits[a] = uint8_t(values[i]); break;
                case ModbusTable::DiscreteInput: map->tab_input_bits[a] = uint8_t(values[i]); break;
                case ModbusTable::InputRegister: map->tab_input_registers[a] = uint16_t(values[i]); break;
                case ModbusTable::HoldingRegister: map->tab_registers[a] = uint16_t(values[i]); break;
            }
        }
        return true;
    }

    static bool Error(const std::string& line) {
        std::fprintf(stderr, "error: cannot use \"%s\"\n", line.c_str());
        return true;
    }

    void Print(const char* prefix, int id, ModbusTable table, int address, int count) {
        modbus_mapping_t* map = m_Units[id].Map;
        std::string text = prefix + std::to_string(id) + ":" + rn::ModbusTableName(table) + " " +
                           std::to_string(address) + " =";
        for (int a = address; a < address + count; ++a) {
            int v = 0;
            switch (table) {
                case ModbusTable::Coil: v = map->tab_bits[a]; break;
                case ModbusTable::DiscreteInput: v = map->tab_input_bits[a]; break;
                case ModbusTable::InputRegister: v = map->tab_input_registers[a]; break;
                case ModbusTable::HoldingRegister: v = map->tab_registers[a]; break;
            }
            text += " " + std::to_string(v);
        }
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

    // Answers one request on `fd`; false when the client is gone.
    bool Serve(int fd) {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(m_Context, fd);
        const int length = modbus_receive(m_Context, query);
        if (length < 0) return false;
        if (length == 0) return true;
        const int offset = modbus_get_header_length(m_Context);
        const int id = query[offset - 1];
        if (m_Options.DelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_Options.DelayMs));
        if (!m_Units.count(id))
            return modbus_reply_exception(m_Context, query, MODBUS_EXCEPTION_GATEWAY_TARGET) >= 0;
        return Reply(query, length);
    }

    // Answers `query` (a whole request of a served unit id) and prints what
    // it wrote; false when the answer could not be sent.
    bool Reply(const uint8_t* query, int length) {
        const int offset = modbus_get_header_length(m_Context);
        const int id = query[offset - 1];
        const int function = query[offset];
        Unit& unit = m_Units[id];
        ++unit.Requests;
        if (modbus_reply(m_Context, query, length, unit.Map) < 0) return false;
        const int address = rn::GetBigEndian16(query + offset + 1);
        const int count = rn::GetBigEndian16(query + offset + 3);
        switch (function) {
            case 1: case 2: case 3: case 4: ++unit.Reads; break;
            case 5:
                ++unit.Writes;
                if (address < m_Options.Size) Print("write ", id, ModbusTable::Coil, address, 1);
                break;
            case 6:
                ++unit.Writes;
                if (address < m_Options.Size)
                    Print("write ", id, ModbusTable::HoldingRegister, address, 1);
                break;
            case 15:
                ++unit.Writes;
                if (address + count <= m_Options.Size)
                    Print("write ", id, ModbusTable::Coil, address, count);
                break;
            case 16:
                ++unit.Writes;
                if (address + count <= m_Options.Size)
                    Print("write ", id, ModbusTable::HoldingRegister, address, count);
                break;
            default: break;
        }
        return true;
    }


    bool OpenSerial() {
        const rn::CSerialSettings& line = m_Options.Line;
        m_Context = modbus_new_rtu(line.m_Device.c_str(), line.m_Baud, line.m_Parity,
                                   line.m_DataBits, line.m_StopBits);
        if (!m_Context) return false;
        // A line that was just plugged in may refuse its settings for a
        // moment.
        for (int attempt = 0; modbus_connect(m_Context) != 0; ++attempt) {
            if (attempt == 40) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::printf("listening on %s\n", line.Text().c_str());
        std::fflush(stdout);
        return true;
    }

    static uint16_t Crc16(const uint8_t* data, size_t size) {
        uint16_t crc = 0xFFFF;
        for (size_t i = 0; i < size; ++i) {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        return crc;
    }

    // The length of the RTU request at the start of `frame`; 0 while it
    // cannot be told yet, -1 for a function whose length is unknown here.
    static int RequestLength(const std::vector<uint8_t>& frame) {
        if (frame.size() < 2) return 0;
        switch (frame[1]) {
            case 1: case 2: case 3: case 4: case 5: case 6: return 8;
            case 15: case 16: return frame.size() < 7 ? 0 : 9 + frame[6];
            default: return -1;
        }
    }

    // The length of the answer to a good request, for --wire-time.
    static int AnswerLength(const uint8_t* query) {
        const int count = rn::GetBigEndian16(query + 4);
        switch (query[1]) {
            case 1: case 2: return 5 + (count + 7) / 8;
            case 3: case 4: return 5 + 2 * count;
            default: return 8;
        }
    }

    // Serves the serial line: requests framed by their length (or by a
    // pause for an unknown function), CRC checked, answered for the ids
    // served; a broken frame is dropped after a pause, as a slave does.
    int RunSerial() {
        int fd = modbus_get_socket(m_Context);
        bool input = true;
        std::vector<uint8_t> frame;
        const rn::CSerialSettings& line = m_Options.Line;
        const int bitsPerChar =
            1 + line.m_DataBits + (line.m_Parity == 'N' ? 0 : 1) + line.m_StopBits;
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({fd, POLLIN, 0});
            if (input) fds.push_back({0, POLLIN, 0});
            const int ready = poll(fds.data(), fds.size(), frame.empty() ? -1 : 50);
            if (ready < 0) continue;
            if (ready == 0) {  // a pause: what came so far is all of it
                if (RequestLength(frame) < 0) Answer(frame, bitsPerChar);
                frame.clear();
                continue;
            }
            if (input && (fds[1].revents & (POLLIN | POLLHUP))) {
                std::string text;
                if (!ReadLine(text)) {
                    if (!m_Options.Keep) return 0;
                    input = false;
                } else if (!Command(text)) {
                    return 0;
                }
            }
            if (fds[0].revents & (POLLERR | POLLNVAL)) return 1;
            if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
            uint8_t buffer[512];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                // The line is gone (a pseudo-terminal whose other side
                // closed, an adapter pulled): open it again when it is back.
                modbus_close(m_Context);
                frame.clear();
                while (modbus_connect(m_Context) != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                fd = modbus_get_socket(m_Context);
                continue;
            }
            frame.insert(frame.end(), buffer, buffer + got);
            for (int length = RequestLength(frame); length > 0 && int(frame.size()) >= length;
                 length = RequestLength(frame)) {
                std::vector<uint8_t> one(frame.begin(), frame.begin() + length);
                frame.erase(frame.begin(), frame.begin() + length);
                Answer(one, bitsPerChar);
            }
            if (frame.size() > 256) frame.clear();
        }
    }

    void Answer(const std::vector<uint8_t>& frame, int bitsPerChar) {
        if (frame.size() < 4) return;
        const uint16_t crc = uint16_t(frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
        if (Crc16(frame.data(), frame.size() - 2) != crc) return;
        if (!m_Units.count(frame[0])) return;  // another slave's request
        if (m_Options.DelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_Options.DelayMs));
        if (m_Options.WireTime) {
            const long chars = long(frame.size()) + AnswerLength(frame.data());
            std::this_thread::sleep_for(
                std::chrono::microseconds(chars * bitsPerChar * 1000000L / m_Options.Line.m_Baud));
        }
        modbus_set_slave(m_Context, frame[0]);
        Reply(frame.data(), int(frame.size()));
    }

    Options m_Options;
    std::map<int, Unit> m_Units;
    modbus_t* m_Context = nullptr;
    int m_Listen = -1;
    std::vector<int> m_Clients;
};

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            Help();
            return 0;
        }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    Simulator simulator(options);
    if (!simulator.Open()) {
        if (options.Serial)
            std::fprintf(stderr, "runnoch-modbus-sim: cannot open %s: %s\n",
                         options.Line.Text().c_str(), modbus_strerror(errno));
        else
            std::fprintf(stderr, "runnoch-modbus-sim: cannot listen on %s:%d: %s\n",
                         options.Host.c_str(), options.Port, modbus_strerror(errno));
        return 1;
    }
    return simulator.Run();
}
