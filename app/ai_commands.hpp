#pragma once
// Bodies of the AI assistant's commands: its providers, chats and agents in the local store,
// and `fetch`, the HTTP request a page has the native side make. Store calls block, so each
// body runs its call on the blocking pool.
#include "app/invocation.hpp"
#include "app/http/fetch.hpp"

namespace tessalune::app::commands {

Task<Answer> provider_list(Invocation in);
Task<Answer> create_provider(Invocation in);
Task<Answer> update_provider(Invocation in);
Task<Answer> delete_provider(Invocation in);

Task<Answer> chat_list(Invocation in);
Task<Answer> create_chat(Invocation in);
Task<Answer> delete_chat(Invocation in);
Task<Answer> delete_all_chats(Invocation in);
Task<Answer> get_chat_detail(Invocation in);
Task<Answer> update_chat_name(Invocation in);
Task<Answer> update_chat_config(Invocation in);
Task<Answer> update_chat_messages(Invocation in);

Task<Answer> agent_list(Invocation in);
Task<Answer> create_agent(Invocation in);
Task<Answer> update_agent(Invocation in);
Task<Answer> delete_agent(Invocation in);

// The request of `fetch` and `fetch_stream`: "method", "url", "headers", "body", in this
// order, each failure the argument error of its key (header values are never quoted).
Result<http::FetchRequest, std::string> read_fetch_request(const Invocation& in);
Task<Answer> fetch(Invocation in);

}  // namespace tessalune::app::commands
