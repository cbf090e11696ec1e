#include "web/web_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "core/files/vfsm_type.h"
#include "diagram/layout.h"
#include "diagram/state_diagram.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_files.h"
#include "net/rtdb_protocol.h"
#include "web/web_assets.h"

namespace rn::web {

namespace {

using json = nlohmann::json;

constexpr const char* kTokenCookie = "runnoch_web_token";
constexpr auto kHeartbeat = std::chrono::seconds(10);
// The shortest time between two messages of one event stream. Changes that
// come within it go out together in the next message: a stream wakes at
// most 40 times a second however fast the plant changes, instead of once
// per change for every open browser, which kept the program busy switching
// between its stream threads. A screen shows no more anyway.
constexpr auto kStreamGap = std::chrono::milliseconds(25);
// With the charset the library leaves the body uncompressed: compressing the
// list of 10,000 objects took seconds, sending it takes milliseconds.
constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string CookieValue(const httplib::Request& req, const std::string& name) {
    const std::string cookies = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        if (end == std::string::npos) end = cookies.size();
        std::string part = cookies.substr(pos, end - pos);
        const auto first = part.find_first_not_of(' ');
        if (first != std::string::npos) part = part.substr(first);
        if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return std::string();
}

void SendError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Dump(json{{"error", message}}), kJsonType);
}

// The Types page's limits: a text the editor may send, and the size of a
// type whose diagram is laid out (Graphviz takes seconds for large graphs).
constexpr std::size_t kMaxTypeText = 48 * 1024;
constexpr int kMaxDiagramStates = 120;
constexpr int kMaxDiagramTransitions = 600;

// A type name from the type directory: a plain file name, nothing that
// leaves the directory.
bool IsTypeName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// What the Types page shows of a readable text: its diagnostics and, when
// it builds, the type files and the diagram.
json CheckReply(const std::string& text) {
    const vfsm::CCheckResult r = vfsm::CheckText(text);
    json diagnostics = json::array();
    for (const vfsm::CDiagnostic& d : r.m_Diagnostics)
        diagnostics.push_back({{"line", d.m_Pos.m_Line},
                               {"column", d.m_Pos.m_Column},
                               {"severity", d.m_Severity == vfsm::CSeverity::Error ? "error" : "warning"},
                               {"text", d.m_Text}});
    json reply{{"name", r.m_Type.m_Name}, {"text", text}, {"diagnostics", diagnostics},
               {"errors", r.Errors()}, {"warnings", r.Warnings()}};
    if (r.Errors() > 0 || !r.m_Built) return reply;
    reply["iod"] = r.m_Files.m_Iod;
    reply["str"] = r.m_Files.m_Str;
    if (r.m_Type.m_Monitor) return reply;
    CVfsmType type(r.m_Type.m_Name);
    diagram::CStateDiagram d;
    std::string error, svg;
    if (!type.LoadFromText(r.m_Files.m_Iod, r.m_Files.m_Str) || !diagram::BuildDiagram(type, d, error)) {
        reply["diagramError"] = error;
        return reply;
    }
    if (static_cast<int>(d.m_States.size()) > kMaxDiagramStates ||
        static_cast<int>(d.m_Transitions.size()) > kMaxDiagramTransitions) {
        reply["diagramError"] = "the type is too large to draw here (" + std::to_string(d.m_States.size()) +
                                " states, " + std::to_string(d.m_Transitions.size()) + " transitions)";
        return reply;
    }
    if (!diagram::RenderDot(diagram::ToDot(d, diagram::CDetail::Transitions), "svg", svg, error)) {
        reply["diagramError"] = error;
        return reply;
    }
    const auto start = svg.find("<svg");
    reply["svg"] = start == std::string::npos ? svg : svg.substr(start);
    return reply;
}

}  // namespace

CWebServer::CWebServer(const CWebOptions& options, CLiveModel& model, CRtdbFeed& feed,
                       std::string accessToken, CHistorySource* history)
    : m_Options(options),
      m_Model(model),
      m_Feed(feed),
      m_History(history),
      m_AccessToken(IsLoopbackAddress(options.m_ListenAddress) ? std::string() : std::move(accessToken)),
      m_WriteToken(GenerateToken()),
      m_Loopback(IsLoopbackAddress(options.m_ListenAddress)),
      m_Writable(options.m_Writable.begin(), options.m_Writable.end()) {}

CWebServer::~CWebServer() { Stop(); }

bool CWebServer::Start(std::string& error) {
    m_Server = std::make_unique<httplib::Server>();
    httplib::Server& server = *m_Server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // A client that sends too slowly or does not read is dropped after
    // these; it never holds a worker for long.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    server.set_payload_max_length(64 * 1024);
    // A reply goes out as headers, then body: without this the body of a
    // small reply waited for the browser's delayed acknowledgement of the
    // headers (about 40 ms a request on loopback).
    server.set_tcp_nodelay(true);
    Routes();
    if (!server.bind_to_port(m_Options.m_ListenAddress, m_Options.m_ListenPort)) {
        error = "cannot listen on " + m_Options.m_ListenAddress + ":" + std::to_string(m_Options.m_ListenPort);
        return false;
    }
    m_BoundPort = m_Options.m_ListenPort;
    m_Listener = std::thread([&server] { server.listen_after_bind(); });
    return true;
}

void CWebServer::Stop() {
    if (!m_Server) return;
    m_Model.Stop();  // ends the event streams
    m_Server->stop();
    if (m_Listener.joinable()) m_Listener.join();
    m_Server.reset();
}

bool CWebServer::DiagramSvg(const std::string& type, std::string& svg, std::string& error) {
    CMutexLock lock(m_DiagramMutex);
    const std::string directory = m_Feed.TypeDirectory();
    const std::string key = directory + "\n" + type;
    const auto found = m_Diagrams.find(key);
    if (found != m_Diagrams.end()) {
        svg = found->second;
        return true;
    }
    if (directory.empty()) {
        error = "the VFSM type directory is not known yet (give --types)";
        return false;
    }
    diagram::CStateDiagram d;
    if (!diagram::LoadDiagram(directory, type, d, error)) return false;
    if (!diagram::RenderDot(diagram::ToDot(d, diagram::CDetail::Transitions), "svg", svg, error))
        return false;
    // What the page inserts starts at the <svg> element.
    const auto start = svg.find("<svg");
    if (start != std::string::npos) svg = svg.substr(start);
    m_Diagrams[key] = svg;
    return true;
}

// The routes, in the order a request meets them: the headers every reply
// carries, the access check before any route, then the page and the API.
void CWebServer::Routes() {
    SetReplyHeaders();
    CheckAccessBeforeRouting();
    ServePage();
    ServeLiveViews();
    ServeTypes();
    ServeEventStream();
    AcceptWrites();
}

// The headers every reply carries: no sniffing, no framing, no caching,
// and a page that loads only its own scripts.
void CWebServer::SetReplyHeaders() {
    httplib::Server& server = *m_Server;
    server.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy",
         "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'"},
    });
}

// Every request passes the access rules of web_options.h first; a refused
// one is answered here and reaches no route.
void CWebServer::CheckAccessBeforeRouting() {
    httplib::Server& server = *m_Server;
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        CRequestFacts facts;
        facts.m_Method = req.method;
        facts.m_Host = req.get_header_value("Host");
        facts.m_Origin = req.get_header_value("Origin");
        facts.m_ContentType = req.get_header_value("Content-Type");
        facts.m_WriteToken = req.get_header_value("X-Runnoch-Write");
        facts.m_Token = req.has_param("token") ? req.get_param_value("token")
                                               : req.get_header_value("X-Runnoch-Token");
        if (facts.m_Token.empty()) facts.m_Token = CookieValue(req, kTokenCookie);
        switch (Judge(facts, m_Loopback, m_AccessToken, m_WriteToken)) {
            case CVerdict::Allow:
                // The token given in the address becomes a cookie, so the
                // page's own requests and streams carry it.
                if (!m_Loopback && req.has_param("token"))
                    res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + m_AccessToken +
                                                     "; Path=/; HttpOnly; SameSite=Strict");
                return httplib::Server::HandlerResponse::Unhandled;
            case CVerdict::BadHost:
                res.status = 421;
                res.set_content("This server answers only to a loopback host name.\n", "text/plain");
                break;
            case CVerdict::NeedToken:
                res.status = 401;
                res.set_content("Access token required: open the address runnoch-web printed at "
                                "start (http://ADDRESS:PORT/?token=...).\n",
                                "text/plain");
                break;
            case CVerdict::BadOrigin:
                SendError(res, 403, "writes are accepted from this server's own page only");
                break;
            case CVerdict::BadWriteToken:
                SendError(res, 403, "the write token is missing or wrong; reload the page");
                break;
            case CVerdict::BadContentType:
                SendError(res, 415, "writes must be sent as application/json");
                break;
        }
        return httplib::Server::HandlerResponse::Handled;
    });
}

// The page itself: HTML, CSS and JavaScript built into the program.
void CWebServer::ServePage() {
    httplib::Server& server = *m_Server;
    for (const CAsset& asset : WebAssets()) {
        server.Get(asset.m_Path, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_content(asset.m_Data, asset.m_Size, asset.m_ContentType);
        });
    }
}

// The JSON views of the live model: the session, the objects, one
// machine, and the trends.
void CWebServer::ServeLiveViews() {
    httplib::Server& server = *m_Server;
    server.Get("/api/session", [this](const httplib::Request&, httplib::Response& res) {
        json writable = json::array();
        for (const CAttributeRef& ref : m_Writable) writable.push_back(ref.QualifiedName());
        res.set_content(Dump(json{{"writeToken", m_WriteToken},
                                  {"writable", writable},
                                  {"historyMinutes", m_Options.m_HistoryMinutes},
                                  {"historyDb", m_History != nullptr},
                                  {"runtime", m_Options.m_Host + ":" + std::to_string(m_Options.m_Port)}}),
                        kJsonType);
    });

    server.Get("/api/objects", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(m_Model.SnapshotJson(), kJsonType);
    });

    server.Get("/api/machine", [this](const httplib::Request& req, httplib::Response& res) {
        std::string body;
        if (!m_Model.MachineJson(req.get_param_value("name"), body))
            return SendError(res, 404, "no state machine of that name");
        res.set_content(body, kJsonType);
    });

    server.Get("/api/trend", [this](const httplib::Request& req, httplib::Response& res) {
        if (m_History) return HistoryTrend(req, res);
        std::string body;
        if (!m_Model.TrendJson(req.get_param_value("name"), body))
            return SendError(res, 404, "no object of that name");
        res.set_content(body, kJsonType);
    });

    server.Get("/api/trend.csv", [this](const httplib::Request& req, httplib::Response& res) {
        if (m_History) return HistoryCsv(req, res);
        std::vector<std::string> names;
        const std::size_t count = req.get_param_value_count("name");
        for (std::size_t i = 0; i < count && i < 32; ++i) names.push_back(req.get_param_value("name", i));
        res.set_header("Content-Disposition", "attachment; filename=\"trend.csv\"");
        res.set_content(m_Model.TrendCsv(names), "text/csv; charset=utf-8");
    });
}

// The machines' diagrams and the Types page: the application's types in
// their readable form, and the check of an edited text. Nothing is written
// on this machine.
void CWebServer::ServeTypes() {
    httplib::Server& server = *m_Server;
    server.Get("/api/diagram", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string type = m_Model.MachineType(req.get_param_value("name"));
        if (type.empty()) return SendError(res, 404, "no state machine of that name");
        std::string svg, error;
        if (!DiagramSvg(type, svg, error)) return SendError(res, 404, error);
        res.set_content(svg, "image/svg+xml");
    });

    server.Get("/api/types", [this](const httplib::Request&, httplib::Response& res) {
        const std::string directory = m_Feed.TypeDirectory();
        if (directory.empty()) return SendError(res, 404, "the VFSM type directory is not known yet (give --types)");
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(directory, ec)) {
            const std::string name = e.path().stem().string();
            if (e.path().extension() == ".iod" && IsTypeName(name) &&
                std::filesystem::exists(e.path().parent_path() / (name + ".str")) && !vfsm::IsMonitorTypeName(name))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        res.set_content(Dump(json{{"types", names}}), kJsonType);
    });

    server.Get("/api/type", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("name");
        const std::string directory = m_Feed.TypeDirectory();
        if (!IsTypeName(name)) return SendError(res, 400, "not a type name");
        if (directory.empty()) return SendError(res, 404, "the VFSM type directory is not known yet (give --types)");
        vfsm::CTypeDecl type;
        std::string error;
        if (!vfsm::ReadTypeFiles(directory + name, type, error)) return SendError(res, 404, error);
        res.set_content(Dump(CheckReply(vfsm::Print(type))), kJsonType);
    });

    server.Post("/api/vfsm/check", [](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("text") || !body["text"].is_string())
            return SendError(res, 400, "expected {\"text\": ...}");
        const std::string text = body["text"].get<std::string>();
        if (text.size() > kMaxTypeText)
            return SendError(res, 413, "the text is longer than " + std::to_string(kMaxTypeText / 1024) + " KB");
        res.set_content(Dump(CheckReply(text)), kJsonType);
    });
}

// The server-sent event stream of changes, at most kMaxStreams at a time.
void CWebServer::ServeEventStream() {
    httplib::Server& server = *m_Server;
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (m_Streams.fetch_add(1) >= kMaxStreams) {
            m_Streams.fetch_sub(1);
            return SendError(res, 503, "too many event streams open");
        }
        struct CStream {
            uint64_t m_Seq = 0;
            uint64_t m_Generation = 0;
            bool m_Connected = false;
            bool m_First = true;
            std::chrono::steady_clock::time_point m_LastSent;
        };
        auto stream = std::make_shared<CStream>();
        try {
            stream->m_Seq = std::stoull(req.get_param_value("seq"));
            stream->m_Generation = std::stoull(req.get_param_value("generation"));
        } catch (...) {
            stream->m_Seq = 0;  // unknown: start with a reset
        }
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](size_t, httplib::DataSink& sink) {
                std::string message;
                if (stream->m_First) {
                    // The page's view of the connection is unknown: tell it.
                    stream->m_First = false;
                    message = "retry: 2000\n\n";
                } else {
                    std::this_thread::sleep_until(stream->m_LastSent + kStreamGap);
                    bool stopped = false;
                    message = m_Model.WaitForChanges(stream->m_Seq, stream->m_Generation,
                                                     stream->m_Connected, kHeartbeat, stopped);
                    if (stopped) {
                        sink.done();
                        return true;
                    }
                    if (message.empty()) message = ": alive\n\n";
                }
                stream->m_LastSent = std::chrono::steady_clock::now();
                // A browser that went away makes the write fail.
                return sink.write(message.data(), message.size());
            },
            [this](bool) { m_Streams.fetch_sub(1); });
    });
}

// A write to one of the --writable attributes.
void CWebServer::AcceptWrites() {
    httplib::Server& server = *m_Server;
    server.Post("/api/write", [this](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
            !body["name"].is_string() || !body.contains("attr") || !body["attr"].is_string() ||
            !body.contains("value") || !body["value"].is_string())
            return SendError(res, 400, "expected {\"name\": ..., \"attr\": ..., \"value\": ...}");
        CAttributeRef ref;
        ref.m_Object = body["name"].get<std::string>();
        ref.m_Attribute = rtdb::AttributeCodeOfText(body["attr"].get<std::string>());
        if (!m_Writable.count(ref))
            return SendError(res, 403, ref.m_Object + "." + body["attr"].get<std::string>() +
                                           " is not writable (start runnoch-web with --writable)");
        const int32_t result = m_Feed.Write(ref.m_Object, ref.m_Attribute, body["value"].get<std::string>());
        res.status = result == rtdb::ResultOk ? 200 : 409;
        res.set_content(Dump(json{{"result", result}, {"text", std::string(rtdb::ResultText(result))}}),
                        kJsonType);
    });
}

namespace {

// A time of the trend requests: milliseconds since 1970, or what
// runnoch-historian query takes ("-2h", "2026-03-01T03:00", "now").
bool ParseRequestTime(const std::string& text, int64_t nowMs, int64_t& timeMs) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (text.size() > 15) return false;
        timeMs = std::stoll(text);
        return true;
    }
    return hist::ParseTime(text, nowMs, timeMs);
}

// The window of a trend request; false with the answer sent when it is wrong.
bool RequestWindow(const httplib::Request& req, httplib::Response& res, int historyMinutes, int64_t nowMs,
                   int64_t& fromMs, int64_t& toMs) {
    toMs = nowMs;
    if (req.has_param("to") && !ParseRequestTime(req.get_param_value("to"), nowMs, toMs)) {
        SendError(res, 400, "to: not a time (milliseconds since 1970, ISO 8601 or -10m, -2h, -7d)");
        return false;
    }
    fromMs = toMs - static_cast<int64_t>(historyMinutes) * 60000;
    if (req.has_param("from") && !ParseRequestTime(req.get_param_value("from"), nowMs, fromMs)) {
        SendError(res, 400, "from: not a time (milliseconds since 1970, ISO 8601 or -10m, -2h, -7d)");
        return false;
    }
    if (fromMs >= toMs) {
        SendError(res, 400, "from must be before to");
        return false;
    }
    return true;
}

// A point's value: whole numbers without a fraction (most of a plant's
// values), others in the shortest form that reads back exactly.
std::string PointValue(double value) {
    if (std::isnan(value)) return "null";
    if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<int64_t>(value));
    return Dump(json(value));
}

}  // namespace

void CWebServer::HistoryTrend(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    const int64_t now = static_cast<int64_t>(NowMs());
    int64_t from = 0, to = 0;
    if (!RequestWindow(req, res, m_Options.m_HistoryMinutes, now, from, to)) return;
    int buckets = 1000;
    if (req.has_param("buckets")) {
        const std::string text = req.get_param_value("buckets");
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 1 || value > 10000)
            return SendError(res, 400, "buckets needs a number from 1 to 10000");
        buckets = static_cast<int>(value);
    }
    std::vector<hist::CTrendPoint> points;
    std::size_t rows = 0;
    std::string error;
    std::vector<std::pair<double, double>> live;
    const bool followed = m_Model.TrendPoints(name, live);
    switch (m_History->Trend(name, from, to, buckets, points, rows, error)) {
        case CHistorySource::Outcome::Ok:
            break;
        case CHistorySource::Outcome::Unknown:
            if (!followed) return SendError(res, 404, "no history of " + name);
            break;
        default:
            return SendError(res, 500, "the history store cannot be read: " + error);
    }
    std::string out = "{\"name\":" + Dump(json(name)) + ",\"now\":" + std::to_string(now) +
                      ",\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(to) +
                      ",\"rows\":" + std::to_string(rows) + ",\"points\":[";
    bool first = true;
    int64_t last = INT64_MIN;
    for (const hist::CTrendPoint& p : points) {
        if (!first) out += ',';
        first = false;
        out += "[" + std::to_string(p.m_TimeMs) + "," + PointValue(p.m_Value) + "]";
        last = p.m_TimeMs;
    }
    // What came since the historian's last batch (it stores at least every
    // second): the changes this server saw itself.
    for (const auto& [time, value] : live) {
        const auto t = static_cast<int64_t>(time);
        if (t <= last || t < from || t >= to) continue;
        if (!first) out += ',';
        first = false;
        out += "[" + std::to_string(t) + "," + PointValue(value) + "]";
        last = t;
    }
    res.set_content(out + "]}", kJsonType);
}

void CWebServer::HistoryCsv(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> names;
    const std::size_t count = req.get_param_value_count("name");
    for (std::size_t i = 0; i < count && i < 32; ++i) names.push_back(req.get_param_value("name", i));
    int64_t from = 0, to = 0;
    if (!RequestWindow(req, res, m_Options.m_HistoryMinutes, static_cast<int64_t>(NowMs()), from, to)) return;
    std::string csv, error;
    switch (m_History->Csv(names, from, to, csv, error)) {
        case CHistorySource::Outcome::Ok:
            break;
        case CHistorySource::Outcome::TooLarge:
            return SendError(res, 413, error);
        default:
            return SendError(res, 500, "the history store cannot be read: " + error);
    }
    res.set_header("Content-Disposition", "attachment; filename=\"trend.csv\"");
    res.set_content(csv, "text/csv; charset=utf-8");
}

}  // namespace rn::web
