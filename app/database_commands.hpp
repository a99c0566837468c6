#pragma once
// Bodies of the connection and SQL commands: they read the window's arguments and hand them to
// the engine layer, which keeps one open connection per window label in the `store` state.
#include <string>

#include "app/dispatch.hpp"

namespace tessalune::app {

// Registers the open-connection registry as the `store` state.
void manage_connection_store(platform::StateRegistry& states);

// Closes the engine connection of a window that is going away, without waiting for it: a slow
// close never holds up the window's own close.
void close_window_connection(platform::App& app, std::string label);

namespace commands {

Task<Answer> test(Invocation in);
Task<Answer> connect(Invocation in);
Task<Answer> close(Invocation in);
Task<Answer> sql_select(Invocation in);
Task<Answer> sql_query(Invocation in);
Task<Answer> sql_execute(Invocation in);
Task<Answer> sql_transaction(Invocation in);
Task<Answer> sql_batch_insert(Invocation in);

}  // namespace commands
}  // namespace tessalune::app
