#pragma once
// The command bodies, each in the file of its subject. The table is in dispatch.cpp.
#include "app/invocation.hpp"

namespace tessalune::app::commands {

// Shell and small questions (commands.cpp).
Answer hostname(Invocation& in);
Answer font_families(Invocation& in);
Answer get_theme(Invocation& in);
Answer set_wait_app_restart(Invocation& in);
Answer get_wait_app_restart(Invocation& in);
Answer get_app_update_available(Invocation& in);
Answer get_connections_search(Invocation& in);
Answer set_theme(Invocation& in);
Answer set_app_update_available(Invocation& in);
Answer set_connections_search(Invocation& in);

// Windows (commands.cpp).
Task<Answer> show_connections_window(Invocation in);
Task<Answer> show_settings_window(Invocation in);
Task<Answer> new_database_window(Invocation in);
Task<Answer> show_backup_window(Invocation in);

}  // namespace tessalune::app::commands
