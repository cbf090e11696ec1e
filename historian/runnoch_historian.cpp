// runnoch-historian: stores every change of one Runnoch run-time's
// attributes, and reads them back (query). See Usage.

#include <cstdio>
#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

#include "historian/hist_options.h"
#include "net/process_signals.h"
#include "historian/historian.h"
#include "historian/pg_sender.h"

namespace {

using namespace rn::hist;

// Opens the store with false, as the sender does, and prints the query's rows as they are read;
// the return value is the exit status.
int Query(const CRunOptions& options) {
    CStore store;
    std::string error;
    if (!store.Open(options.m_Db, false, error)) {
        std::fprintf(stderr, "runnoch-historian: %s\n", error.c_str());
        return 1;
    }
    std::ios::sync_with_stdio(false);
    // The rows go out as they are read.
    CRowWriter writer(std::cout, options.m_QueryArgs.m_Csv);
    if (!RunQuery(store, options.m_QueryArgs, [&writer](const CSample& row) { writer.Write(row); }, error)) {
        std::fprintf(stderr, "runnoch-historian: %s\n", error.c_str());
        return 1;
    }
    writer.Flush();
    std::cout.flush();
    // A failed write to standard output leaves the stream in an error state, and that gives exit
    // status 1.
    return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CRunOptions options;
    std::string error;
    // The current time is read once, for options given relative to now.
    switch (ParseOptions(argc, argv, WallClockMs(), options, error)) {
        case ParseOutcome::Help:
            std::fputs(Usage().c_str(), stdout);
            return 0;
        case ParseOutcome::Error:
            std::fprintf(stderr, "runnoch-historian: %s\n%s", error.c_str(), Usage().c_str());
            return 2;
        case ParseOutcome::Run:
            break;
    }
    // Query mode returns before any of the run-time setup below.
    if (options.m_Query) return Query(options);

    CHistorianOptions run;
    run.m_Host = options.m_Host;
    run.m_Port = options.m_Port;
    if (!options.m_Config.empty() && !run.m_Config.Load(options.m_Config, error)) {
        std::fprintf(stderr, "runnoch-historian: %s\n", error.c_str());
        return 2;
    }
    if (!ReadPassword(options.m_PasswordFile, run.m_Password, error)) {
        std::fprintf(stderr, "runnoch-historian: %s\n", error.c_str());
        return 2;
    }

    // SIGINT and SIGTERM stop the historian from a waiting thread.
    rn::CStopSignals signals;

    CStore store;
    // Opened with true here, unlike the query and the sender, which open the same file with false.
    if (!store.Open(options.m_Db, true, error)) {
        std::fprintf(stderr, "runnoch-historian: %s\n", error.c_str());
        return 1;
    }
    CWriter writer(store, options.m_Retention);
    std::unique_ptr<CPgSender> sender;
    if (!options.m_Postgres.empty()) {
        sender = std::make_unique<CPgSender>(options.m_Db, options.m_Postgres, options.m_Source);
        // Woken after each commit, so new rows go out without waiting for the sender's 1 s poll.
        writer.SetAfterCommit([&sender] { sender->Wake(); });
        // Rows not yet on the server stay in the store whatever its limits.
        writer.SetForwardedSeq([&sender] { return std::max<int64_t>(sender->SentSeq(), 0); });
        sender->Start();
    }
    writer.Start();
    {
        CHistorian historian(run, writer);
        // A signal calls historian.Stop from the signal-waiting thread, and that makes Run return.
        signals.CallOnStop([&historian] { historian.Stop(); });
        historian.Run();
        // Ends the signal wait before the historian goes out of scope, since the stop callback
        // holds a reference to it.
        signals.EndWaiting();
    }
    // The writer stops first, so its last commits are in the store before the sender's final drain
    // reads them.
    writer.Stop();
    if (sender) {
        // Rows not sent within kStopDrainSeconds stay in the store for the next run.
        sender->Stop(CPgSender::kStopDrainSeconds);
        std::fprintf(stderr, "runnoch-historian: %llu rows sent to PostgreSQL in this run\n",
                     static_cast<unsigned long long>(sender->SentRows()));
    }
    std::fprintf(stderr, "runnoch-historian: stopped; %llu rows stored in this run\n",
                 static_cast<unsigned long long>(writer.Stored()));
    return 0;
}
