/*
 * Renders DOT text through Graphviz one call at a time. RenderDot holds a process-wide mutex for
 * the whole call and routes Graphviz's error callback into a string local to that call. It also
 * makes and frees its own context and graph, so nothing outlives the call.
 */
#include "diagram/layout.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <mutex>

namespace rn::diagram {

namespace {

std::mutex g_GraphvizMutex;  // Graphviz's globals: the error buffer, the context

// Graphviz reports errors through a callback; they are collected for the
// call that is running (under g_GraphvizMutex).
std::string* g_Errors = nullptr;

// Each message is appended, so every report of one call ends up in its error text. While g_Errors
// is null, between calls, messages are dropped.
int CollectError(char* message) {
    if (g_Errors && message) *g_Errors += message;
    return 0;
}

}  // namespace

bool RenderDot(const std::string& dot, const std::string& format, std::string& out,
               std::string& error) {
    std::lock_guard<std::mutex> lock(g_GraphvizMutex);
    std::string messages;
    g_Errors = &messages;
    agseterrf(CollectError);
    bool ok = false;
    GVC_t* context = gvContext();
    Agraph_t* graph = context ? agmemread(dot.c_str()) : nullptr;
    if (!context) {
        error = "Graphviz could not be started";
    } else if (!graph) {
        error = "Graphviz could not read the graph" + (messages.empty() ? "" : ": " + messages);
    } else if (gvLayout(context, graph, "dot") != 0) {
        error = "Graphviz could not lay the graph out" + (messages.empty() ? "" : ": " + messages);
    } else {
        char* data = nullptr;
        unsigned int length = 0;
        if (gvRenderData(context, graph, format.c_str(), &data, &length) != 0 || !data) {
            error = "Graphviz cannot render the format \"" + format + "\"" +
                    (messages.empty() ? "" : ": " + messages);
        } else {
            out.assign(data, length);
            ok = true;
        }
        // Teardown runs in reverse order of making: the render data and then the layout are freed
        // before the graph and context are closed below.
        if (data) gvFreeRenderData(data);
        gvFreeLayout(context, graph);
    }
    if (graph) agclose(graph);
    if (context) gvFreeContext(context);
    // The callback is reset before the lock is released, so a later report cannot write into this
    // call's local string after it is gone.
    agseterrf(nullptr);
    g_Errors = nullptr;
    return ok;
}

}  // namespace rn::diagram
