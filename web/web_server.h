// CWebServer: runnoch-web's HTTP side (cpp-httplib). It serves the page
// (HTML, CSS and JavaScript built into the program), the JSON views of the
// live model, the server-sent event streams, the diagrams of the machines'
// types and the writes to the --writable attributes, after the access
// rules of web_options.h.
//
// Threads: Start binds and starts the listening thread; the requests run on
// a pool of kWorkers threads, each event stream holding one for as long as
// the browser keeps it (kMaxStreams at most, so other requests always find
// a worker). Stop may be called from any thread; it ends the streams and
// joins the workers.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "net/thread_annotations.h"
#include "web/history_source.h"
#include "web/live_model.h"
#include "web/rtdb_feed.h"
#include "web/web_options.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace rn::web {

class CWebServer {
public:
    static constexpr int kWorkers = 96;
    static constexpr int kMaxStreams = 64;

    // `accessToken` must not be empty when the listen address is not a
    // loopback one.
    // With `history` the trends come from a runnoch-historian store (and
    // reach back as far as it does), else from the model's memory.
    CWebServer(const CWebOptions& options, CLiveModel& model, CRtdbFeed& feed,
               std::string accessToken, CHistorySource* history = nullptr);
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Binds the listen address; false with the reason when it cannot.
    bool Start(std::string& error);
    void Stop();
    int Port() const { return m_BoundPort; }

private:
    // Registers every route, step by step below.
    void Routes();
    void SetReplyHeaders();
    void CheckAccessBeforeRouting();
    void ServePage();
    void ServeLiveViews();
    void ServeTypes();
    void ServeEventStream();
    void AcceptWrites();
    // The SVG of a machine type's diagram, laid out once per type.
    bool DiagramSvg(const std::string& type, std::string& svg, std::string& error);
    // The trend handlers with a store.
    void HistoryTrend(const httplib::Request& req, httplib::Response& res);
    void HistoryCsv(const httplib::Request& req, httplib::Response& res);

    const CWebOptions m_Options;
    CLiveModel& m_Model;
    CRtdbFeed& m_Feed;
    CHistorySource* const m_History;
    const std::string m_AccessToken;  // empty on loopback
    const std::string m_WriteToken;   // handed to the page by /api/session
    const bool m_Loopback;
    std::set<CAttributeRef> m_Writable;

    std::unique_ptr<httplib::Server> m_Server;
    std::thread m_Listener;
    int m_BoundPort = 0;
    std::atomic<int> m_Streams{0};

    CMutex m_DiagramMutex;
    // Type directory and type -> SVG.
    std::map<std::string, std::string> m_Diagrams RN_GUARDED_BY(m_DiagramMutex);
};

}  // namespace rn::web
