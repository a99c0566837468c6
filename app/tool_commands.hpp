#pragma once
// Bodies of the editor's text tools, the generated-row preview and export, and the
// connection-URL codec: commands that only read their arguments and never touch a connection or
// the store.
#include "app/invocation.hpp"

namespace tessalune::app::commands {

Answer minify(Invocation& in);
Answer format(Invocation& in);
Answer ddl_type(Invocation& in);
Answer statements_position(Invocation& in);
Answer statement_readonly(Invocation& in);

Answer sql_batch_insert_preview(Invocation& in);
Task<Answer> sql_export_batch_insert(Invocation in);

Answer decode_url(Invocation& in);
Answer encode_url(Invocation& in);

}  // namespace tessalune::app::commands
