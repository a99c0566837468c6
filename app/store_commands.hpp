#pragma once
// Bodies of the local-store commands: saved connections, saved queries, run history,
// dashboard widgets, per-connection settings and passwords. Store calls block, so every asynchronous body runs its
// call on the blocking pool; the password commands answer synchronously, as the pages expect.
#include "app/invocation.hpp"

namespace tessalune::client {
class Client;
}

namespace tessalune::app {

// Takes the answer memory limit from the settings (the empty connection id's
// "answer-memory-limit-mib"): at start, and again whenever the settings window saves it.
void load_answer_memory_limit(client::Client& store);
// Reads the server silence limit setting (core/silence.hpp) into the process.
void load_server_silence_limit(client::Client& store);

}  // namespace tessalune::app

namespace tessalune::app::commands {

Task<Answer> connection_list(Invocation in);
Task<Answer> create_connection(Invocation in);
Task<Answer> update_connection(Invocation in);
Task<Answer> connection_sort(Invocation in);
Task<Answer> delete_connection(Invocation in);

Task<Answer> create_query(Invocation in);
Task<Answer> query_list(Invocation in);
Task<Answer> rename_query(Invocation in);
Task<Answer> query_content(Invocation in);
Task<Answer> update_query(Invocation in);
Task<Answer> duplicate_query(Invocation in);
Task<Answer> delete_query(Invocation in);
Task<Answer> export_query(Invocation in);
Task<Answer> import_query(Invocation in);

Task<Answer> create_query_history(Invocation in);
Task<Answer> query_history_list(Invocation in);
Task<Answer> clear_query_history(Invocation in);

Task<Answer> set_storage(Invocation in);
Task<Answer> get_storage(Invocation in);
Task<Answer> delete_storage(Invocation in);

Task<Answer> create_widget(Invocation in);
Task<Answer> widget_list(Invocation in);
Task<Answer> update_widget_position(Invocation in);
Task<Answer> update_widget_size(Invocation in);
Task<Answer> update_widget_config(Invocation in);
Task<Answer> delete_widget(Invocation in);

Answer set_password(Invocation& in);
Answer get_password(Invocation& in);
Answer delete_password(Invocation& in);

}  // namespace tessalune::app::commands
