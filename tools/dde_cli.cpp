/*
 * Runs `runnoch-cli --dde`: Parse turns the arguments into a CCommand, DdeCliMain connects a
 * CDdeClient to its service and topic, then hands it to Get, Set or Watch. Each command returns
 * the exit code itself; Fail prints the client's last error and returns the usage-and-connection
 * code. Values go to standard output, messages to standard error.
 */
#include "tools/dde_cli.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "dde/dde_client.h"
#include "tools/cli_commands.h"
#include "client/client_options.h"

namespace rn {
namespace {

using dde::CDdeClient;
using Status = CDdeClient::Status;

using cli::kExitOk;
using cli::kExitRefused;
using cli::kExitUsage;

// Defaults: service VS and topic IL when no --service or --topic is given.
struct CCommand {
    std::string m_Service = "VS";
    std::string m_Topic = "IL";
    std::string m_Verb;
    std::vector<std::string> m_Args;
    long m_Count = 0;  // 0: no limit
};

// Options are taken only before the verb or after "watch"; after "get" or "set" every word is an
// item or value, so "set A.Val --count" is a valid set of the text "--count", while "--count 3 get
// X" fails with "--count belongs to watch".
bool Parse(const std::vector<std::string>& args, CCommand& command, std::string& error) {
    bool countGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool option = command.m_Verb.empty() || command.m_Verb == "watch";
        if (option && (a == "--service" || a == "--topic" || a == "--count")) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            // The option's value is consumed here, so it never becomes the verb or an item.
            const std::string& value = args[++i];
            if (a == "--service") {
                command.m_Service = value;
            } else if (a == "--topic") {
                command.m_Topic = value;
            } else {
                if (!client::ParseCount(value, command.m_Count)) {
                    error = "--count needs a positive number";
                    return false;
                }
                countGiven = true;
            }
        } else if (command.m_Verb.empty()) {
            // The first word that is not one of the three options is the verb, even one starting
            // with "--": "--verbose get" fails as "unknown command --verbose".
            command.m_Verb = a;
        } else {
            command.m_Args.push_back(a);
        }
    }
    // The verb is checked before the count, so an unknown verb is reported first.
    if (command.m_Verb == "get" || command.m_Verb == "watch") {
        if (command.m_Args.empty()) {
            error = command.m_Verb + " needs at least one item";
            return false;
        }
    } else if (command.m_Verb == "set") {
        if (command.m_Args.size() != 2) {
            error = "set needs an item and a value";
            return false;
        }
    } else {
        error = command.m_Verb.empty() ? "no command given" : "unknown command " + command.m_Verb;
        return false;
    }
    if (countGiven && command.m_Verb != "watch") {
        error = "--count belongs to watch";
        return false;
    }
    return true;
}

// Returns the code for usage and connection errors even when the failure comes after connecting.
int Fail(const CDdeClient& client) {
    std::cerr << "runnoch-cli: " << client.Error() << "\n";
    return kExitUsage;
}

// A refused item sets exit code 1 and the remaining items are still read; any other failure stops
// at once with code 2, leaving the values printed so far.
int Get(CDdeClient& client, const CCommand& command) {
    int result = kExitOk;
    for (const std::string& item : command.m_Args) {
        std::string value;
        const Status status = client.Request(item, value);
        if (status == Status::Refused) {
            // Nothing on standard output, as the TCP get: the message and
            // the exit code say it.
            std::cerr << "runnoch-cli: no data for " << item << "\n";
            result = kExitRefused;
            continue;
        }
        if (status != Status::Ok) return Fail(client);
        std::cout << value << "\n";
    }
    std::cout.flush();
    return result;
}

int Set(CDdeClient& client, const CCommand& command) {
    // Parse guarantees exactly two arguments: the item and the value.
    const Status status = client.Poke(command.m_Args[0], command.m_Args[1]);
    if (status == Status::Refused) {
        std::cerr << "runnoch-cli: " << command.m_Args[0] << " was not written\n";
        return kExitRefused;
    }
    return status == Status::Ok ? kExitOk : Fail(client);
}

// Starts an advise loop on every item, prints each item's current value,
// then every update as it arrives.
int Watch(CDdeClient& client, const CCommand& command, const std::atomic<bool>& stop) {
    long printed = 0;
    // Returns true once N events are printed; with no --count (0) it never does.
    const auto print = [&](const std::string& item, const std::string& value) {
        // std::endl flushes each line, so a reader on a pipe sees every event as it comes.
        std::cout << item << " " << value << std::endl;
        ++printed;
        return command.m_Count > 0 && printed >= command.m_Count;
    };
    for (const std::string& item : command.m_Args) {
        const Status status = client.AdviseStart(item);
        // A refused advise loop ends the whole watch with code 1, even after earlier items were
        // started.
        if (status == Status::Refused) {
            std::cerr << "runnoch-cli: " << client.Error() << "\n";
            return kExitRefused;
        }
        if (status != Status::Ok) return Fail(client);
    }
    // The current values come after the advise loops are on, so a change in
    // between is not missed: whatever arrives last is the newest.
    for (const std::string& item : command.m_Args) {
        std::string value;
        const Status status = client.Request(item, value);
        if (status == Status::Ok) {
            if (print(item, value)) return kExitOk;
        } else if (status != Status::Refused) {
            return Fail(client);
        }
    }
    // The stop flag is checked between waits of at most 500, so a timeout just loops back to check
    // it again.
    while (!stop.load()) {
        std::string item, value;
        const Status status = client.ReceiveAdvise(item, value, 500);
        if (status == Status::Timeout) continue;
        if (status != Status::Ok) return Fail(client);
        if (print(item, value)) return kExitOk;
    }
    return kExitOk;
}

}  // namespace

const char* DdeCliUsage() {
    return "usage: runnoch-cli --dde [--service VS] [--topic IL] get ITEM...\n"
           "       runnoch-cli --dde [--service VS] [--topic IL] set ITEM VALUE\n"
           "       runnoch-cli --dde [--service VS] [--topic IL] watch ITEM... [--count N]\n"
           "ITEM is Object.Attr, for example DI1.Val.\n";
}

int DdeCliMain(const std::vector<std::string>& args, const std::atomic<bool>& stop) {
    // --help counts only as the sole argument; "--help get" reaches Parse and fails as an unknown
    // command.
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << DdeCliUsage();
        return kExitOk;
    }
    CCommand command;
    std::string error;
    if (!Parse(args, command, error)) {
        std::cerr << "runnoch-cli: " << error << "\n" << DdeCliUsage();
        return kExitUsage;
    }
    CDdeClient client;
    if (client.Connect(command.m_Service, command.m_Topic) != Status::Ok) return Fail(client);
    if (command.m_Verb == "get") return Get(client, command);
    if (command.m_Verb == "set") return Set(client, command);
    // Parse admits only get, set and watch, so what is left here is watch.
    return Watch(client, command, stop);
}

}  // namespace rn
