#pragma once
// The connection, SQL and key-value commands: they read the window's arguments and hand them to
// the engine layer, which keeps one open connection per window label in the `store` state.
#include <string>

#include "app/invocation.hpp"

namespace tessalune::app {

// Registers the open-connection registry as the `store` state.
void manage_connection_store(platform::StateRegistry& states);

// Closes the engine connection of a window that is going away and waits until the registry has
// removed it and its client is released, so a window's close leaves no open client behind. The
// removal runs on the async run time; called from one of that run time's own threads (the page
// host's handlers), it is started there and not waited for, since waiting could hold the very
// thread the removal needs.
void close_window_connection(platform::App& app, std::string label);

namespace commands {

// The engine commands of one call each are bound in the command table (dispatch.cpp); these
// also tell the window how far their transfer got.

// Saves an object to `path`. While it runs the window gets "kv-download-progress" events,
// {"path","received","total"} (total null while unknown), about four a second.
Task<Answer> kv_download_content(Invocation in);
// Cancel of the window's download to `path`: it ends and its part file goes. True when one ran.
Answer kv_cancel_download(Invocation& in);
// A console line; with "progress", an upload it makes sends "kv-console-progress" events.
Task<Answer> kv_run_command(Invocation in);

}  // namespace commands
}  // namespace tessalune::app
