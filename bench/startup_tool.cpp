// Start-up of a large plant, measured from outside: writes the generated
// plant of bench/plant_config.h, starts the real Runnoch on it (its state
// machines linked and started), and takes the time from the start of the
// process until its RTDB server accepts a connection, then the process's
// resident memory (VmRSS) at that moment, and stops it with SIGTERM.
//
//   startup_tool [--objects N] [--runs R] [--bin RUNNOCH]...
//
// With several --bin the programs take turns, run after run, so that two
// builds are compared in the same minutes; each gets R runs. Per program it
// prints the median time, its spread (lowest, highest), the program's CPU
// time until then (the fairer figure on a shared machine), the median VmRSS and
// that divided by the object count, and the same figure less the VmRSS of
// the program on an empty configuration (the object's own share).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/plant_config.h"
#include "bench/process_use.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double Seconds = 0;
    double CpuSeconds = 0;  // the program's own, user and system, until serving
    long long RssKb = 0;
};

// A port no one listens on now (the kernel's choice for a bound socket).
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Starts `bin` on `config`, waits (at most 120 s) until its server accepts a
// connection; false with the reason on stderr when it does not.
bool StartOnce(const std::string& bin, const std::string& dir, const std::string& config,
               Sample& sample) {
    const int port = FreePort();
    int out[2];
    if (::pipe(out) != 0) return false;
    const auto begin = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("RUNNOCH_PASSWORD", "bench", 1);
        ::setenv("HOME", dir.c_str(), 1);  // remembered paths stay in the run's directory
        const std::string portText = std::to_string(port);
        ::execl(bin.c_str(), bin.c_str(), "--no-prompt", "--port", portText.c_str(), config.c_str(),
                dir.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    const std::string started = "RTDB Server (port " + std::to_string(port) + ") started";
    std::string text;
    bool up = false;
    while (!up && Clock::now() - begin < std::chrono::seconds(120)) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 5) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;  // the program ended
            text.append(buffer, static_cast<size_t>(n));
        }
        up = text.find(started) != std::string::npos && Accepts(port);
    }
    sample.Seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    sample.RssKb = rn::bench::RssKilobytes(pid);
    sample.CpuSeconds = rn::bench::CpuSeconds(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    // Drain the output so that a program writing at its end never blocks.
    for (;;) {
        char buffer[4096];
        if (::read(out[0], buffer, sizeof buffer) <= 0) break;
    }
    ::close(out[0]);
    ::waitpid(pid, &status, 0);
    if (!up) std::fprintf(stderr, "%s did not start its server; output:\n%s\n", bin.c_str(), text.c_str());
    return up;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int objects = 1000000;
    int runs = 5;
    std::vector<std::string> bins;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--objects") objects = std::atoi(argv[i + 1]);
        else if (option == "--runs") runs = std::atoi(argv[i + 1]);
        else if (option == "--bin") bins.push_back(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: startup_tool [--objects N] [--runs R] [--bin RUNNOCH]...\n");
            return 2;
        }
    }
    if (bins.empty() || objects < rn::bench::kBlockObjects || runs < 1) {
        std::fprintf(stderr, "usage: startup_tool [--objects N] [--runs R] [--bin RUNNOCH]...\n");
        return 2;
    }
    char pattern[] = "/tmp/runnoch-startup-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = std::string(pattern) + "/";
    rn::bench::WriteCellType(dir);
    const int blocks = objects / rn::bench::kBlockObjects;
    objects = blocks * rn::bench::kBlockObjects;
    const std::string plant = dir + "plant.tqd";
    const std::string empty = dir + "empty.tqd";
    if (!rn::bench::WritePlant(plant, blocks) || !rn::bench::WritePlant(empty, 0)) return 1;

    std::vector<std::vector<Sample>> samples(bins.size());
    std::vector<long long> emptyRss(bins.size(), 0);
    bool ok = true;
    for (size_t b = 0; b < bins.size(); ++b) {
        Sample s;
        ok = StartOnce(bins[b], dir, empty, s) && ok;
        emptyRss[b] = s.RssKb;
    }
    for (int run = 0; run < runs && ok; ++run) {
        for (size_t b = 0; b < bins.size() && ok; ++b) {
            Sample s;
            ok = StartOnce(bins[b], dir, plant, s);
            samples[b].push_back(s);
            std::printf("run %d  %-40s %8.3f s  CPU %7.3f s  VmRSS %8lld kB\n", run + 1, bins[b].c_str(),
                        s.Seconds, s.CpuSeconds, s.RssKb);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(pattern);
    if (!ok) return 1;
    std::printf("\n%d objects (%d blocks), %d runs each, load average at the end:", objects, blocks, runs);
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) std::printf(" %.2f %.2f %.2f", load[0], load[1], load[2]);
    std::printf("\n");
    for (size_t b = 0; b < bins.size(); ++b) {
        std::vector<double> seconds, cpu, rss;
        for (const Sample& s : samples[b]) {
            seconds.push_back(s.Seconds);
            cpu.push_back(s.CpuSeconds);
            rss.push_back(static_cast<double>(s.RssKb));
        }
        const double medianRss = Median(rss);
        std::printf("%s\n  to serving: median %.3f s (%.3f .. %.3f)\n", bins[b].c_str(), Median(seconds),
                    *std::min_element(seconds.begin(), seconds.end()),
                    *std::max_element(seconds.begin(), seconds.end()));
        std::printf("  its CPU time until then: median %.3f s (%.3f .. %.3f)\n", Median(cpu),
                    *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
        std::printf("  VmRSS: median %.0f kB = %.0f B/object; less the empty program's %lld kB: %.0f B/object\n",
                    medianRss, medianRss * 1024 / objects, emptyRss[b],
                    (medianRss - static_cast<double>(emptyRss[b])) * 1024 / objects);
    }
    return 0;
}
