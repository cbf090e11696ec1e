// runnoch-web: shows one Runnoch run-time in a browser. See WebUsage.

#include <cstdio>
#include <thread>

#include "net/process_signals.h"
#include "web/history_source.h"
#include "web/live_model.h"
#include "web/rtdb_feed.h"
#include "web/web_options.h"
#include "web/web_server.h"

// Parses the command line, settles the access token, opens the history store when one is named,
// then builds the live model, the RTDB feed and the web server in that order, because each later
// object takes references to the earlier ones. It prints the address, runs the feed on a thread of
// its own, and blocks until SIGINT or SIGTERM. It then stops the feed and the server before
// joining the feeder thread. Exit code 2 is for usage, token and store errors; 1 is for a server
// that cannot start.
int main(int argc, char** argv) {
    using namespace rn::web;
    CWebOptions options;
    std::string error;
    switch (ParseWebOptions(argc, argv, options, error)) {
        case ParseOutcome::Help:
            std::fputs(WebUsage().c_str(), stdout);
            return 0;
        case ParseOutcome::Error:
            std::fprintf(stderr, "runnoch-web: %s\n%s", error.c_str(), WebUsage().c_str());
            return 2;
        case ParseOutcome::Run:
            break;
    }
    // A loopback listener keeps the token empty, and that empty token also leaves the ?token=
    // suffix off the printed address below.
    const bool loopback = IsLoopbackAddress(options.m_ListenAddress);
    std::string token;
    if (!loopback) {
        if (!options.m_TokenFile.empty()) {
            if (!ReadTokenFile(options.m_TokenFile, token, error)) {
                std::fprintf(stderr, "runnoch-web: %s\n", error.c_str());
                return 2;
            }
        } else {
            token = GenerateToken();
        }
    }

    CHistorySource history;
    if (!options.m_HistoryDb.empty() && !history.Open(options.m_HistoryDb, error)) {
        std::fprintf(stderr, "runnoch-web: --history-db: %s\n", error.c_str());
        return 2;
    }

    // SIGINT and SIGTERM are taken by the main thread's wait below.
    rn::CStopSignals signals;

    CLiveModel model(std::chrono::minutes(options.m_HistoryMinutes));
    CRtdbFeed feed(options, model);
    // A null history source is passed when --history-db is absent, so the server then draws trends
    // from the model only.
    CWebServer server(options, model, feed, token, options.m_HistoryDb.empty() ? nullptr : &history);
    if (!server.Start(error)) {
        std::fprintf(stderr, "runnoch-web: %s\n", error.c_str());
        return 1;
    }
    const std::string host = options.m_ListenAddress.find(':') != std::string::npos
                                 ? "[" + options.m_ListenAddress + "]"
                                 : options.m_ListenAddress;
    std::string address = "http://" + host + ":" + std::to_string(options.m_ListenPort) + "/";
    // Only the owner of the process sees standard output; the token is shown
    // there, never logged elsewhere.
    if (!token.empty() && options.m_TokenFile.empty()) address += "?token=" + token;
    std::printf("runnoch-web: serving %s\n", address.c_str());
    if (!token.empty() && !options.m_TokenFile.empty())
        std::printf("runnoch-web: open it with ?token= and the token of %s\n", options.m_TokenFile.c_str());
    std::fflush(stdout);

    std::thread feeder([&feed] { feed.Run(); });
    signals.Wait();
    std::printf("runnoch-web: stopping\n");
    std::fflush(stdout);
    // Stop must come before join, or Run would keep reconnecting and the join would never return.
    feed.Stop();
    server.Stop();
    feeder.join();
    return 0;
}
