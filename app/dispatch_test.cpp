#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/dispatch.hpp"
#include "app/lifecycle.hpp"
#include "app/runtime.hpp"
#include "core/runtime.hpp"
#include "app/startup.hpp"
#include "app/store_commands.hpp"
#include "app/test_support.hpp"
#include "app/window.hpp"
#include "app/window_state.hpp"
#include "database/commands.hpp"
#include "app/client/client.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/testsupport.hpp"
#include "clickhouse/client.hpp"
#include "core/blocking.hpp"
#include "core/silence.hpp"
#include "platform/file_access.hpp"
#include "quenbase/connection.hpp"
#include "rqlite/client.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::app {
namespace {

using platform::Reply;
using tessalune::testing::TempDir;
using tessalune::testing::write_file;

struct Shell {
  TempDir dir;
  std::shared_ptr<platform::RegistryApp> app;
  Shell(bool with_states = true) {
    app = std::make_shared<platform::RegistryApp>(platform::RegistryAppOptions{dir.path, {}, {}, {}});
    if (with_states) {
      manage_initial_states(app->states());
      EXPECT_TRUE(setup(*app));
      // The folder the shell's dialogs answered for these tests.
      app->states().manage(std::make_shared<platform::FileScope>(std::vector<std::filesystem::path>{dir.path}));
    }
  }

  // Calls `name` and waits for its answer; nothing when the dispatcher handed the call back.
  std::optional<Reply> call(std::string name, std::string payload = "{}", bool raw = false) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    platform::CommandCall c{
        std::move(name), std::move(payload), raw, "connections", app, [promise](Reply r) { promise->set_value(std::move(r)); }};
    if (!invoke_handler(std::move(c))) return std::nullopt;
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::nullopt;
    }
    return future.get();
  }

  // Runs a command body straight, for a body the dispatcher's table does not list.
  Reply run(std::string name, AsyncBody body, std::string payload) {
    platform::CommandCall c{std::move(name), std::move(payload), false, "connections", app, [](Reply) {}};
    return boost::asio::co_spawn(async_executor(), body(Invocation(std::move(c))), boost::asio::use_future).get();
  }
};

void expect_json(const std::optional<Reply>& r, std::string_view body) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Json);
  EXPECT_EQ(r->body, body);
}

TEST(Dispatcher, NameMustMatchExactly) {
  Shell s;
  for (auto name : {"Hostname", "hostname ", " hostname", "host", "hostnamex", "", "plugin:window|show"}) {
    EXPECT_FALSE(s.call(name)) << "'" << name << "'";
  }
  EXPECT_TRUE(s.call("hostname"));
}

TEST(Dispatcher, CommandsWithoutArgumentsIgnoreThePayload) {
  Shell s;
  auto plain = s.call("get_connections_search");
  for (auto [payload, raw] : {std::pair{"{\"x\":1}", false}, {"[1,2]", false}, {"\x00\x01", true}}) {
    auto r = s.call("get_connections_search", payload, raw);
    ASSERT_TRUE(r && plain);
    EXPECT_EQ(r->body, plain->body);
    EXPECT_EQ(r->kind, Reply::Kind::Json);
  }
  expect_json(plain, "\"\"");
}

TEST(Dispatcher, SharedValuesStartEmpty) {
  Shell s;
  expect_json(s.call("get_app_update_available"), "null");
  expect_json(s.call("get_wait_app_restart"), "false");
  expect_json(s.call("set_wait_app_restart"), "null");
  expect_json(s.call("get_wait_app_restart"), "true");
  expect_json(s.call("set_wait_app_restart"), "null");
  expect_json(s.call("get_wait_app_restart"), "true");
}

TEST(Dispatcher, SharedValuesAreSeenByEveryCopy) {
  Shell s;
  s.app->states().get<lifecycle::AppCheckUpdate>()->set(true);
  lifecycle::ConnectionsSearch copy = *s.app->states().get<lifecycle::ConnectionsSearch>();
  copy.set("pg \"prod\"");
  expect_json(s.call("get_app_update_available"), "true");
  expect_json(s.call("get_connections_search"), "\"pg \\\"prod\\\"\"");
  s.app->states().get<lifecycle::AppCheckUpdate>()->set(false);
  expect_json(s.call("get_app_update_available"), "false");
}

TEST(Dispatcher, UnregisteredStateFailsWithTheStateText) {
  Shell s(false);
  auto r = s.call("get_connections_search");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Failure);
  EXPECT_EQ(r->body,
            "\"state not managed for field `cs` on command `get_connections_search`. You must call "
            "`.manage()` before using this command\"");
}

TEST(Dispatcher, ThemeIsReadFromTheFileOnEveryCall) {
  Shell s;
  expect_json(s.call("get_theme"), "\"auto\"");
  write_file(s.dir.path / ".theme", "dark");
  expect_json(s.call("get_theme"), "\"dark\"");
  write_file(s.dir.path / ".theme", "light\n");
  expect_json(s.call("get_theme"), "\"light\"");
  write_file(s.dir.path / ".theme", "Light");
  expect_json(s.call("get_theme"), "\"auto\"");
  // A theme that cannot be kept is said so; it once answered success and stored nothing.
  std::filesystem::remove(s.dir.path / ".theme");
  std::filesystem::create_directory(s.dir.path / ".theme");
  auto set = s.call("set_theme", R"({"theme":"dark"})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->kind, Reply::Kind::Failure);
  EXPECT_EQ(set->body, "\"failed to write " + (s.dir.path / ".theme").string() + ": Is a directory\"");
  expect_json(s.call("get_theme"), "\"auto\"");
}

// The host name and the font families as the system's own programs tell them (plain names
// here: nothing in them needs escaping).
TEST(Dispatcher, SmallQuestionsAnswerWhatTheSystemSays) {
  Shell s;
  auto host = s.call("hostname");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->kind, Reply::Kind::Json);
  EXPECT_EQ(host->body, "\"" + tessalune::testing::system_host_name() + "\"");
  // The names in no particular language: English ones, else each family's first.
  const char* before = std::getenv("LC_ALL");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LC_ALL", "C", 1);
  std::string listed = "[";
  for (const auto& name : tessalune::testing::system_font_families("")) {
    if (listed.size() > 1) listed += ',';
    listed += "\"" + name + "\"";
  }
  listed += "]";
  auto fonts = s.call("font_families");
  if (saved)
    ::setenv("LC_ALL", saved->c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  ASSERT_NE(listed, "[]") << "fc-list listed no fonts";
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->kind, Reply::Kind::Json);
  EXPECT_EQ(fonts->body, listed);
}

TEST(Windows, ConnectionListOpensOnceAtItsSavedGeometry) {
  Shell s;
  {
    auto wsm = s.app->states().get<window_state::WindowStateManager>();
    wsm->put("connections", {700, 500, 30, 40});
  }
  expect_json(s.call("show_connections_window"), "null");
  expect_json(s.call("show_connections_window"), "null");  // brought forward, not built again
  ASSERT_EQ(s.app->windows().size(), 1u);
  auto c = s.app->window_config("connections");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->page, "connections.html");
  EXPECT_EQ(c->title, "Tessalune");
  EXPECT_FALSE(c->decorations);
  EXPECT_EQ(c->inner_size.width, 700);
  EXPECT_EQ(c->inner_size.height, 500);
  ASSERT_TRUE(c->position);
  EXPECT_EQ(c->position->x, 30);
  EXPECT_EQ(c->min_inner_size.width, 660);
  EXPECT_TRUE(c->init_scripts.empty());
}

TEST(Windows, KindsWithoutSavedGeometryUseTheirOwnSizes) {
  Shell s;
  ASSERT_TRUE(window::show_settings_window(*s.app, std::nullopt));
  auto settings = s.app->window_config("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->inner_size.width, 720);
  EXPECT_FALSE(settings->position);
  EXPECT_FALSE(settings->minimizable);
  EXPECT_FALSE(settings->maximizable);
  EXPECT_TRUE(settings->init_scripts.empty()) << "without a tab the global is not set";

  ASSERT_TRUE(window::show_backup_window(*s.app, {"c1", "{}"}));
  ASSERT_TRUE(window::show_backup_window(*s.app, {"c1", "{}"}));
  ASSERT_TRUE(window::show_backup_window(*s.app, {"c2", "{}"}));
  EXPECT_TRUE(s.app->get_window("backup_c1"));
  EXPECT_TRUE(s.app->get_window("backup_c2"));
  EXPECT_EQ(s.app->window_config("backup_c1")->page, "backup.html");
  EXPECT_EQ(s.app->windows().size(), 3u);
}

TEST(Windows, OpenSettingsWindowGetsTheTabAsEvent) {
  TempDir dir;
  std::vector<std::string> events;
  auto app = std::make_shared<platform::RegistryApp>(
      platform::RegistryAppOptions{dir.path,
                                   {},
                                   [&](std::string_view label, std::string_view e, std::string_view p) {
                                     events.push_back(std::string(label) + "|" + std::string(e) + "|" + std::string(p));
                                   },
                                   {}});
  ASSERT_TRUE(window::show_settings_window(*app, "ai"));
  EXPECT_EQ(app->window_config("settings")->init_scripts, std::vector<std::string>{"window.__DEFAULT_TAB = 'ai';"});
  ASSERT_TRUE(window::show_settings_window(*app, "it's"));
  ASSERT_TRUE(window::show_settings_window(*app, std::nullopt));
  EXPECT_EQ(events, std::vector<std::string>{"|switch-settings-tab|\"it's\""});
}

TEST(Windows, ConnectionScriptCannotBeBrokenByTheName) {
  // The name as a page would send it: quotes, backslashes and a line break.
  std::string json = R"({"cid":"c","name":"it's \"x\" \\ \n </script>","config":{}})";
  auto script = window::connection_init_script(json);
  EXPECT_EQ(script,
            "window.__CONNECTION = '{\\\"cid\\\":\\\"c\\\",\\\"name\\\":\\\"it\\'s \\\\\\\"x\\\\\\\" "
            "\\\\\\\\ \\\\n \\u003C/script>\\\",\\\"config\\\":{}}';");
}

TEST(Windows, DatabaseWindowReopensThroughTheCloseHandling) {
  TempDir dir;
  std::vector<std::string> closed;
  auto app = std::make_shared<platform::RegistryApp>(
      platform::RegistryAppOptions{dir.path, [&](platform::Window& w) { closed.push_back(w.label()); }, {}, {}});
  manage_initial_states(app->states());
  ASSERT_TRUE(setup(*app));
  ASSERT_TRUE(window::open_connections_window(*app));

  auto run = [&](std::string json, bool close_list, bool reopen) {
    return std::async(std::launch::async,
                      [=] {
                        boost::asio::io_context io;
                        auto f = boost::asio::co_spawn(io, window::open_database_window(app, {"c1", json}, close_list, reopen),
                                                       boost::asio::use_future);
                        io.run();
                        return f.get();
                      })
        .get();
  };
  ASSERT_TRUE(run("{\"v\":1}", false, false));
  ASSERT_TRUE(run("{\"v\":2}", true, false));  // only brought forward: the list stays
  EXPECT_TRUE(app->get_window("connections"));
  EXPECT_EQ(app->window_config("c1")->init_scripts[0], "window.__CONNECTION = '{\\\"v\\\":1}';");
  EXPECT_TRUE(closed.empty());

  ASSERT_TRUE(run("{\"v\":3}", true, true));
  EXPECT_EQ(closed, (std::vector<std::string>{"c1", "connections"}));
  EXPECT_EQ(app->window_config("c1")->init_scripts[0], "window.__CONNECTION = '{\\\"v\\\":3}';");
  EXPECT_FALSE(app->get_window("connections"));
}

TEST(CommandTable, EveryEntryHasExactlyOneBody) {
  for (auto& c : command_table()) {
    EXPECT_NE(c.sync == nullptr, c.async == nullptr) << c.name;
    EXPECT_EQ(find_command(c.name), &c);
  }
}

// The window hands a call over on its UI thread only where the dispatcher merely starts it: a
// synchronous command (a keyring read, a file's fonts) blocks, and would freeze every window.
TEST(CommandTable, OnlyAsynchronousCommandsStartAtOnce) {
  for (auto& c : command_table()) EXPECT_EQ(starts_only(c.name), c.async != nullptr) << c.name;
  EXPECT_TRUE(starts_only("kv_keys"));
  EXPECT_FALSE(starts_only("get_password"));
  EXPECT_FALSE(starts_only("no_such_command")) << "an unknown call goes where a not-found answer is made";
}

// The window answers a call on its UI thread only where the body answers from memory in moments;
// one that reads a file, asks the keyring or the font list, or works through SQL text stays on a
// delivery thread, as does a quick one given long arguments.
TEST(CommandTable, OnlyQuickCommandsAnswerAtOnce) {
  const std::set<std::string_view> quick{
      "decode_url", "encode_url",         "get_app_update_available", "get_connections_search", "get_wait_app_restart",
      "hostname",   "kv_cancel_download", "set_app_update_available", "set_connections_search", "set_wait_app_restart"};
  for (auto& c : command_table()) {
    EXPECT_EQ(answers_at_once(c.name, 2), quick.contains(c.name)) << c.name;
    if (c.at_once) {
      EXPECT_NE(c.sync, nullptr) << c.name;
    }
  }
  for (const char* slow : {"get_password", "set_password", "delete_password", "font_families", "get_theme", "set_theme", "format",
                           "minify", "statement_readonly", "statements_position", "ddl_type", "backup_command_preview",
                           "sql_batch_insert_preview", "kv_keys", "no_such_command"})
    EXPECT_FALSE(answers_at_once(slow, 2)) << slow;
  EXPECT_TRUE(answers_at_once("decode_url", at_once_argument_bytes));
  EXPECT_FALSE(answers_at_once("decode_url", at_once_argument_bytes + 1)) << "a long address is read off the window's thread";
}

}  // namespace
}  // namespace tessalune::app

namespace tessalune::app {
namespace {

TEST(DispatcherArguments, FailedReadChangesNothing) {
  Shell s;
  expect_json(s.call("set_app_update_available", R"({"available":true})"), "null");
  auto bad = s.call("set_app_update_available", R"({"available":"false"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Reply::Kind::Failure);
  EXPECT_EQ(bad->body,
            "\"invalid args `available` for command `set_app_update_available`: invalid type: "
            "string \\\"false\\\", expected a boolean\"");
  expect_json(s.call("get_app_update_available"), "true");

  auto theme = s.call("set_theme", R"({"theme":"Light"})");
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->kind, Reply::Kind::Failure);
  EXPECT_FALSE(std::filesystem::exists(s.dir.path / ".theme"));

  EXPECT_EQ(s.call("set_connections_search", R"({"value":1})")->kind, Reply::Kind::Failure);
  expect_json(s.call("get_connections_search"), "\"\"");
}

TEST(DispatcherArguments, SmallCommandsRoundTrip) {
  Shell s;
  expect_json(s.call("set_theme", R"({"theme":"light"})"), "null");
  EXPECT_EQ(tessalune::testing::read_file(s.dir.path / ".theme"), "light");
  EXPECT_EQ(s.app->theme(), platform::Theme::Light);
  expect_json(s.call("get_theme"), "\"light\"");
  expect_json(s.call("set_connections_search", R"({"value":"prod"})"), "null");
  expect_json(s.call("get_connections_search"), "\"prod\"");
  expect_json(s.call("set_app_update_available", R"({"available":true})"), "null");
  expect_json(s.call("set_app_update_available", R"({"available":false})"), "null");
  expect_json(s.call("get_app_update_available"), "false");
}

TEST(DispatcherArguments, SettingsWindowTabIsOptional) {
  Shell s;
  auto bad = s.call("show_settings_window", R"({"tab":3})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, "\"invalid args `tab` for command `show_settings_window`: invalid type: integer `3`, expected a string\"");
  EXPECT_FALSE(s.app->get_window("settings")) << "a failed read opens no window";
  expect_json(s.call("show_settings_window", "[1]"), "null");
  EXPECT_TRUE(s.app->window_config("settings")->init_scripts.empty());
}

}  // namespace
}  // namespace tessalune::app

namespace tessalune::app {
namespace {

constexpr std::string_view sqlite_item =
    R"({"cid":"c1","name":"it's \"mine\"","config":{"type":"SQLite","options":{"path":"/a.db","readonly":false}}})";

TEST(WindowCommands, DatabaseWindowGetsTheConnectionAsItsGlobal) {
  Shell s;
  auto r = s.call("new_database_window",
                  "{\"connection\":" + std::string(sqlite_item) + ",\"closeConnectionsWindow\":false,\"reopenIfExists\":false}");
  expect_json(r, "null");
  auto c = s.app->window_config("c1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->page, "database.html");
  EXPECT_EQ(c->inner_size.width, 900);
  ASSERT_EQ(c->init_scripts.size(), 1u);
  EXPECT_EQ(c->init_scripts[0].rfind("window.__CONNECTION = '{\\\"cid\\\":\\\"c1\\\",\\\"name\\\":\\\"it\\'s ", 0), 0u)
      << c->init_scripts[0];
  EXPECT_NE(c->init_scripts[0].find("\\\"path\\\":\\\"/a.db\\\""), std::string::npos);
}

TEST(WindowCommands, ArgumentFaultsOpenNoWindow) {
  Shell s;
  auto snake = s.call("new_database_window", "{\"connection\":" + std::string(sqlite_item) +
                                                 ",\"close_connections_window\":false,\"reopenIfExists\":false}");
  ASSERT_TRUE(snake);
  EXPECT_EQ(snake->body,
            "\"invalid args `closeConnectionsWindow` for command `new_database_window`: command "
            "new_database_window missing required key closeConnectionsWindow\"");
  auto no_config = s.call("show_backup_window", R"({"connection":{"cid":"c1","name":"n"}})");
  ASSERT_TRUE(no_config);
  EXPECT_EQ(no_config->body, "\"invalid args `connection` for command `show_backup_window`: missing field `config`\"");
  auto short_array = s.call("show_backup_window", R"({"connection":["c1","n"]})");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->body,
            "\"invalid args `connection` for command `show_backup_window`: invalid length 2, "
            "expected struct ConnectionItemResult with 3 elements\"");
  EXPECT_TRUE(s.app->windows().empty());
}

TEST(WindowCommands, BackupWindowIsLabelledByItsConnection) {
  Shell s;
  expect_json(s.call("show_backup_window", "{\"connection\":" + std::string(sqlite_item) + "}"), "null");
  auto c = s.app->window_config("backup_c1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->page, "backup.html");
  EXPECT_EQ(c->init_scripts.size(), 1u);
}

// The store's commands answer what the page reads back: a saved connection is listed with its
// configuration opened, and once deleted it is gone from the list.
TEST(StoreCommands, ConnectionRoad) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  auto cid = s.call("create_connection",
                    R"({"name":"local","config":{"type":"SQLite","options":{"path":"/tmp/a.db","readonly":false}}})");
  ASSERT_TRUE(cid);
  ASSERT_EQ(cid->kind, Reply::Kind::Json) << cid->body;
  ASSERT_EQ(cid->body.size(), 38u) << cid->body;  // a quoted UUID
  std::string id = cid->body.substr(1, 36);
  expect_json(
      s.call("connection_list"),
      "[{\"cid\":\"" + id +
          R"(","name":"local","config":{"type":"SQLite","options":{"path":"/tmp/a.db","readonly":false,"initial":null}}}])");

  // An update whose configuration does not read keeps the saved one as it was.
  auto bad_update = s.run("update_connection", find_command("update_connection")->async,
                          "{\"cid\":\"" + id + R"(","name":"renamed","config":{"type":"SQLite","options":{"path":"/b.db"}}})");
  EXPECT_EQ(bad_update.kind, Reply::Kind::Failure);
  EXPECT_EQ(bad_update.body, "\"invalid args `config` for command `update_connection`: missing field `readonly`\"");
  auto good_update = s.run("update_connection", find_command("update_connection")->async,
                           "{\"cid\":\"" + id + R"(","name":"renamed","config":["DuckDB",{"path":"/c.duckdb"}]})");
  EXPECT_EQ(good_update.kind, Reply::Kind::Json) << good_update.body;
  expect_json(
      s.call("connection_list"),
      "[{\"cid\":\"" + id +
          R"(","name":"renamed","config":{"type":"DuckDB","options":{"path":"/c.duckdb","readonly":false,"initial":null}}}])");

  expect_json(s.call("delete_connection", "{\"cid\":\"" + id + "\"}"), "null");
  expect_json(s.call("connection_list"), "[]");

  auto missing = s.call("create_connection", R"({"config":{}})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, Reply::Kind::Failure);
  EXPECT_EQ(missing->body,
            "\"invalid args `name` for command `create_connection`: command create_connection missing required key name\"");
}

// Engine connects that hang on servers which accept and then never answer hold every thread of
// the shared blocking pool; the store's commands still answer, since the store has its own.
TEST(StoreCommands, AnswerWhileSilentServersHoldEveryEngineThread) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 256), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  // The silent servers: every connection is taken and kept, and nothing is ever sent.
  std::atomic<int> accepted = 0;
  std::vector<int> held;
  std::thread server([&] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      held.push_back(fd);
      ++accepted;
    }
  });

  constexpr int threads = static_cast<int>(core::detail::BlockingPool::default_max_threads);
  constexpr int connects = threads + 6;
  std::atomic<int> answered = 0;
  for (int k = 0; k < connects; ++k) {
    platform::CommandCall c{"test",
                            R"({"config":{"type":"MySQL","options":{"host":"127.0.0.1","port":)" + std::to_string(port) +
                                R"(,"user":"u","password":"p"}}})",
                            false,
                            "connections",
                            s.app,
                            [&answered](Reply) { ++answered; }};
    ASSERT_TRUE(invoke_handler(std::move(c)));
  }
  for (int waited = 0; accepted < threads && waited < 2000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(accepted.load(), threads) << "the engine threads are not all held";
  EXPECT_EQ(answered.load(), 0);

  expect_json(s.call("connection_list"), "[]");
  expect_json(s.call("query_list", R"({"cid":"c1"})"), "[]");
  auto cid = s.call("create_connection",
                    R"({"name":"local","config":{"type":"SQLite","options":{"path":"/tmp/a.db","readonly":false}}})");
  ASSERT_TRUE(cid);
  EXPECT_EQ(cid->kind, Reply::Kind::Json) << cid->body;

  // Ending the servers ends the connects: each test call answers with a failure.
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  for (int fd : held) ::close(fd);
  for (int waited = 0; answered < connects && waited < 3000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answered.load(), connects);
}

// A configuration the reader refuses is answered with the reader's text and never stored: an
// incomplete record, an unknown engine, and a value of the wrong shape.
TEST(StoreCommands, UnreadableConfigurationIsRefusedAndNotStored) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  struct Case {
    std::string_view config;
    std::string_view reason;
  };
  const Case cases[] = {
      {R"({"type":"SQLite","options":{"path":"/tmp/a.db"}})", "missing field `readonly`"},
      {R"({"type":"NoSuchEngine","options":{}})", ""},
      {R"("SQLite")", R"(invalid type: string \"SQLite\", expected adjacently tagged enum ConnectionConfig)"},
  };
  for (auto& c : cases) {
    auto refused = s.call("create_connection", R"({"name":"x","config":)" + std::string(c.config) + "}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Reply::Kind::Failure) << c.config;
    const std::string prefix = "\"invalid args `config` for command `create_connection`: ";
    EXPECT_EQ(refused->body.substr(0, prefix.size()), prefix) << refused->body;
    if (!c.reason.empty()) {
      EXPECT_EQ(refused->body, prefix + std::string(c.reason) + "\"") << c.config;
    }
  }
  expect_json(s.call("connection_list"), "[]");
}

TEST(StoreCommands, QueriesHistoryAndSettings) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  auto qid = s.call("create_query", R"({"cid":"c1","name":"first","content":"select 1"})");
  ASSERT_TRUE(qid && qid->kind == Reply::Kind::Json);
  std::string id = qid->body.substr(1, 36);
  expect_json(s.call("query_content", "{\"qid\":\"" + id + "\"}"), "\"select 1\"");
  expect_json(s.call("create_query_history", "{\"cid\":\"c1\",\"qid\":\"" + id + "\",\"content\":\"select 1\"}"), "null");
  auto history = s.call("query_history_list", "{\"qid\":\"" + id + "\",\"page\":0,\"limit\":10}");
  ASSERT_TRUE(history);
  EXPECT_NE(history->body.find("\"content\":\"select 1\""), std::string::npos) << history->body;
  expect_json(s.call("set_storage", R"({"cid":"c1","key":"k","value":"{\"a\":1}"})"), "null");
  expect_json(s.call("get_storage", R"({"cid":"c1","key":"k"})"), R"("{\"a\":1}")");
  expect_json(s.call("widget_list", R"({"cid":"c1"})"), "[]");
}

// The settings window saves the server silence limit in minutes under the empty connection id:
// every ClickHouse, rqlite and Quenbase client made from the save on waits that long for a
// silent server (it waited 300 s, and Quenbase 60 s, whatever the statement needed), and the
// store gives it again when the program starts. Anything but 1 to 10080 minutes is the default.
TEST(StoreCommands, TheServerSilenceLimitComesFromTheSettings) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  using std::chrono::minutes;
  Shell s;
  const auto clients_wait = [] {
    const auto limit = clickhouse::ClientSettings{}.stall_limit;
    EXPECT_EQ(rqlite::RqliteClientSettings{}.stall_limit, limit);
    EXPECT_EQ(quenbase::QuenbaseSettings{}.silence_limit, limit);
    return limit;
  };
  EXPECT_EQ(clients_wait(), minutes(60));
  expect_json(s.call("set_storage", R"({"cid":"","key":"server-silence-limit-minutes","value":"90"})"), "null");
  EXPECT_EQ(clients_wait(), minutes(90));
  for (const char* odd : {"0", "10081", "1.5", "[5]", "null"}) {
    expect_json(s.call("set_storage", std::string(R"({"cid":"","key":"server-silence-limit-minutes","value":")") + odd + "\"}"),
                "null");
    EXPECT_EQ(clients_wait(), minutes(60)) << odd;
  }
  expect_json(s.call("set_storage", R"({"cid":"","key":"server-silence-limit-minutes","value":"10080"})"), "null");
  core::set_server_silence_limit_setting(std::chrono::milliseconds(0));
  load_server_silence_limit(*s.app->states().get<client::Client>());
  EXPECT_EQ(clients_wait(), minutes(10080)) << "read again from the store at start";
  expect_json(s.call("delete_storage", R"({"cid":"","key":"server-silence-limit-minutes"})"), "null");
  EXPECT_EQ(clients_wait(), minutes(60));
}

// The settings window saves the answer memory limit under the empty connection id; it holds
// from the save on, and again from the store when the program starts.
TEST(StoreCommands, TheAnswerMemoryLimitComesFromTheSettings) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  Shell s;
  EXPECT_EQ(results::answer_memory_limit(), results::default_answer_memory_limit());
  expect_json(s.call("set_storage", R"({"cid":"","key":"answer-memory-limit-mib","value":"64"})"), "null");
  EXPECT_EQ(results::answer_memory_limit(), 64 * mib);
  // Another connection's key of that name is no setting of the program.
  expect_json(s.call("set_storage", R"({"cid":"c1","key":"answer-memory-limit-mib","value":"8"})"), "null");
  EXPECT_EQ(results::answer_memory_limit(), 64 * mib);

  // At start: read from the local store.
  results::set_answer_memory_limit_setting(0);
  auto store = s.app->states().get<client::Client>();
  ASSERT_TRUE(store);
  load_answer_memory_limit(*store);
  EXPECT_EQ(results::answer_memory_limit(), 64 * mib);

  tessalune::testsupport::AnswerLimit answer_limit(2 * mib);
  EXPECT_EQ(results::answer_memory_limit(), 2 * mib) << "the environment overrides the settings";
  answer_limit.end();

  expect_json(s.call("set_storage", R"({"cid":"","key":"answer-memory-limit-mib","value":"null"})"), "null");
  EXPECT_EQ(results::answer_memory_limit(), results::default_answer_memory_limit()) << "null is automatic";
  expect_json(s.call("set_storage", R"({"cid":"","key":"answer-memory-limit-mib","value":"32"})"), "null");
  expect_json(s.call("delete_storage", R"({"cid":"","key":"answer-memory-limit-mib"})"), "null");
  EXPECT_EQ(results::answer_memory_limit(), results::default_answer_memory_limit()) << "absent is automatic";
}

// The text tools read the kind by its display name; a text the tokenizer rejects has no
// positions, and the editor is answered with a bare null.
TEST(ToolCommands, AnswersAndFailures) {
  Shell s;
  expect_json(s.call("statements_position", R"({"db":"SQLite","sql":"select 1; select 2"})"),
              R"([{"startLine":1,"startColumn":1,"endLine":1,"endColumn":10},)"
              R"({"startLine":1,"startColumn":11,"endLine":1,"endColumn":9007199254740991}])");
  auto rejected = s.call("statements_position", R"({"db":"SQLite","sql":"select 'open"})");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->kind, Reply::Kind::Failure);
  EXPECT_EQ(rejected->body, "null");
  expect_json(s.call("ddl_type", R"j({"db":"PostgreSQL","sqls":["create table t(a int)"]})j"),
              R"({"table":true,"suggest":true})");
  expect_json(s.call("statement_readonly", R"({"db":"MySQL","sql":"select 1"})"), "true");
  expect_json(s.call("minify", R"({"db":{"SQLite":null},"sql":"select  1"})"), "\"select 1;\"");
  auto bad_kind = s.call("minify", R"({"db":3,"sql":"x"})");
  ASSERT_TRUE(bad_kind);
  EXPECT_EQ(bad_kind->body, "\"invalid args `db` for command `minify`: invalid type: integer `3`, expected string or map\"");
}

TEST(ToolCommands, UrlCodecRoundTrip) {
  Shell s;
  auto decoded = s.call("decode_url", R"({"url":"postgres://a:b@h:5/db?x=1"})");
  expect_json(decoded,
              R"({"scheme":"postgres","host":"h","username":"a","password":"b","port":5,"path":"/db","query":{"x":"1"}})");
  expect_json(s.call("encode_url", "{\"option\":" + decoded->body + "}"), "\"postgres://a:b@h:5/db?x=1\"");
  auto bad = s.call("decode_url", R"({"url":"not a url"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Reply::Kind::Failure);
}

// A preview never touches a connection; an export writes the same statements to the file.
TEST(ToolCommands, BatchInsertPreviewAndExport) {
  Shell s;
  const std::string options =
      R"({"entry":"t","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"it's","raw":false}}]}],"count":2})";
  auto preview = s.call("sql_batch_insert_preview", "{\"options\":" + options + "}");
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->kind, Reply::Kind::Json) << preview->body;
  EXPECT_NE(preview->body.find("INSERT INTO t"), std::string::npos) << preview->body;
  EXPECT_NE(preview->body.find("'it''s'"), std::string::npos) << preview->body;

  auto file = s.dir.path / "insert.sql";
  expect_json(s.call("sql_export_batch_insert", "{\"path\":\"" + file.string() + "\",\"options\":" + options + "}"), "null");
  EXPECT_NE(tessalune::testing::read_file(file).find("'it''s'"), std::string::npos);
  // The path is read as a text view: a path of the wrong type names the view's expectation.
  auto typed = s.call("sql_export_batch_insert", "{\"path\":5,\"options\":" + options + "}");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->kind, Reply::Kind::Failure);
  EXPECT_EQ(typed->body,
            "\"invalid args `path` for command `sql_export_batch_insert`: invalid type: integer `5`, expected a borrowed "
            "string\"");
  auto bad = s.call("sql_batch_insert_preview", R"({"options":{"entry":"t","columns":[]}})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Reply::Kind::Failure);
}

// Text after a NUL would be dropped where a path or a host name reaches the system, so each
// such command refuses it with a clear text and touches nothing: "a\0.evil" never becomes "a".
TEST(ToolCommands, PathsAndHostsWithANulAreRefused) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  const std::string cut = (s.dir.path / "a").string();  // where a cut path would land
  const std::string with_nul = cut + "\\u0000.evil";
  tessalune::testing::write_file(s.dir.path / "q.sql", "SELECT 1");
  const std::string readable = (s.dir.path / "q.sql").string() + "\\u0000.sql";

  auto qid = s.call("create_query", R"({"cid":"c1","name":"q","content":"SELECT 2"})");
  ASSERT_TRUE(qid);
  ASSERT_EQ(qid->kind, Reply::Kind::Json) << qid->body;
  const std::string options =
      R"({"entry":"t","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"1","raw":true}}]}],"count":1})";
  struct Case {
    std::string command;
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"export_query", "{\"qid\":" + qid->body + ",\"path\":\"" + with_nul + "\"}", "the path contains a NUL character\""},
      {"import_query", "{\"cid\":\"c1\",\"path\":\"" + readable + "\"}", "the path contains a NUL character\""},
      {"sql_export_batch_insert", "{\"path\":\"" + with_nul + "\",\"options\":" + options + "}",
       "the path contains a NUL character\""},
      {"test", R"({"config":{"type":"SQLite","options":{"path":")" + with_nul + R"(","readonly":false}}})",
       "the path contains a NUL character"},
      {"test",
       R"({"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1\u0000evil","port":1,"user":"u","password":"p","database":"d","tls":{"mode":"Required","config":{}}}}})",
       "host contains a NUL character"},
      {"test", R"({"config":{"type":"MySQL","options":{"host":"127.0.0.1\u0000evil","port":1,"user":"u","password":"p"}}})",
       "host contains a NUL character"},
  };
  for (const Case& c : cases) {
    auto r = s.call(c.command, c.payload);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->kind, Reply::Kind::Failure) << c.command << ": " << r->body;
    EXPECT_NE(r->body.find(c.error), std::string::npos) << c.command << ": " << r->body;
  }
  EXPECT_FALSE(std::filesystem::exists(cut));
  expect_json(s.call("query_list", R"({"cid":"c1"})"), "[{\"qid\":" + qid->body + R"(,"name":"q"}])");
}

// Once read or written wherever the page said: the commands that take a file path keep to the
// files the user chose in the shell's dialogs (here: one folder), so a page made to misbehave
// can neither leave the folder with "..", nor through a link in it, nor read a system file.
TEST(ToolCommands, FilePathsKeepToWhatTheDialogsGranted) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  auto qid = s.call("create_query", R"({"cid":"c1","name":"q","content":"SELECT 2"})");
  ASSERT_TRUE(qid);
  ASSERT_EQ(qid->kind, Reply::Kind::Json) << qid->body;
  TempDir other;
  write_file(other.path / "secret.sql", "SELECT 'secret'");
  std::filesystem::create_symlink(other.path / "secret.sql", s.dir.path / "link.sql");
  std::filesystem::create_symlink(other.path, s.dir.path / "away");
  // Beside the folder, under a name of its own: the parent folder is shared.
  const std::string outside_name = s.dir.path.filename().string() + "-outside.sql";
  const std::string outside = (s.dir.path / ".." / outside_name).string();
  const std::string through_link = (s.dir.path / "away" / "written.sql").string();
  const std::string options =
      R"({"entry":"t","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"1","raw":true}}]}],"count":1})";
  const std::string key = R"({"type":"string","value":"k"})";
  struct Case {
    std::string command, payload, path;
  };
  const Case cases[] = {
      {"sql_export_batch_insert", "{\"path\":\"" + outside + "\",\"options\":" + options + "}", outside},
      {"sql_export_batch_insert", "{\"path\":\"" + through_link + "\",\"options\":" + options + "}", through_link},
      {"export_query", "{\"qid\":" + qid->body + ",\"path\":\"" + outside + "\"}", outside},
      {"export_query", "{\"qid\":" + qid->body + ",\"path\":\"" + through_link + "\"}", through_link},
      {"import_query", R"({"cid":"c1","path":"/etc/passwd"})", "/etc/passwd"},
      {"import_query", "{\"cid\":\"c1\",\"path\":\"" + (s.dir.path / "link.sql").string() + "\"}",
       (s.dir.path / "link.sql").string()},
      {"kv_download_content", "{\"namespace\":\"n\",\"key\":" + key + ",\"path\":\"" + outside + "\"}", outside},
      {"kv_download_content", "{\"namespace\":\"n\",\"key\":" + key + ",\"path\":\"/etc/x\"}", "/etc/x"},
  };
  for (const Case& c : cases) {
    auto r = s.call(c.command, c.payload);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->kind, Reply::Kind::Failure) << c.command << ": " << r->body;
    EXPECT_EQ(r->body, "\"forbidden path: " + c.path + "\"") << c.command;
  }
  auto relative = s.call("export_query", "{\"qid\":" + qid->body + R"(,"path":"q.sql"})");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->body, "\"invalid args `path` for command `export_query`: expected an absolute path\"");
  EXPECT_FALSE(std::filesystem::exists(s.dir.path.parent_path() / outside_name));
  EXPECT_FALSE(std::filesystem::exists(other.path / "written.sql"));
  expect_json(s.call("query_list", R"({"cid":"c1"})"), "[{\"qid\":" + qid->body + R"(,"name":"q"}])");

  // Inside the folder each of them works.
  const auto inside = s.dir.path / "q.sql";
  expect_json(s.call("export_query", "{\"qid\":" + qid->body + ",\"path\":\"" + inside.string() + "\"}"), "null");
  EXPECT_EQ(tessalune::testing::read_file(inside), "SELECT 2");
  expect_json(s.call("import_query", "{\"cid\":\"c2\",\"path\":\"" + inside.string() + "\"}"), "null");
  auto imported = s.call("query_list", R"({"cid":"c2"})");
  ASSERT_TRUE(imported);
  EXPECT_NE(imported->body.find("\"name\":\"q.sql\""), std::string::npos) << imported->body;
}

// What a task started here did at its start, and after its wait (a turn through its executor's
// queue, which a task started here takes on the run time).
Task<void> note_where(std::thread::id caller, std::string* start, std::string* after, std::promise<void>* done) {
  *start = std::this_thread::get_id() == caller ? "caller" : "elsewhere";
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  *after = on_async_runtime() ? "run time" : "elsewhere";
  done->set_value();
}

Task<void> note_start(std::thread::id caller, std::string* start) {
  *start = std::this_thread::get_id() == caller ? "caller" : "elsewhere";
  co_return;
}

// A task started here takes its first steps on the caller's thread, so one that needs no wait is
// over when its start returns, and whatever follows a wait runs on the run time.
TEST(Runtime, ATaskStartedHereRunsWhereItStartsUntilItWaits) {
  const auto caller = std::this_thread::get_id();
  std::string start, after;
  spawn_here(note_start(caller, &start));
  EXPECT_EQ(start, "caller") << "a task that needs no wait ends before its start returns";
  start.clear();
  std::promise<void> done;
  auto finished = done.get_future();
  spawn_here(note_where(caller, &start, &after, &done));
  EXPECT_EQ(start, "caller");
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(after, "run time");
}

// Whether the window's session is in a transaction is answered where the call arrives, before
// the call's hand-over returns: no thread's wake-up on the way there or back. Long arguments
// are never read there, and the answers are those of the run time.
TEST(DatabaseCommands, TheTransactionFlagIsAnsweredWhereTheCallArrives) {
  Shell s;
  ::setenv("XDG_CONFIG_HOME", s.dir.path.c_str(), 1);
  ::unsetenv("TESSALUNE_DRIVER_ORIGIN");
  struct Heard {
    std::optional<Reply> reply;  // set before the hand-over returns, or after it through `later`
    std::thread::id thread;
  };
  auto ask = [&](std::string payload) {
    auto heard = std::make_shared<Heard>();
    auto later = std::make_shared<std::promise<void>>();
    auto answered = later->get_future();
    platform::CommandCall c{"sql_in_transaction", std::move(payload), false, "connections", s.app, [heard, later](Reply r) {
                              heard->reply = std::move(r);
                              heard->thread = std::this_thread::get_id();
                              later->set_value();
                            }};
    EXPECT_TRUE(invoke_handler(std::move(c)));
    const bool at_once = answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return std::make_pair(at_once && heard->thread == std::this_thread::get_id(), heard->reply);
  };
  auto [here, unconnected] = ask("{}");
  EXPECT_TRUE(here);
  expect_json(unconnected, "null");
  const auto file = s.dir.path / "window.db";
  expect_json(s.call("connect", R"({"config":{"type":"SQLite","options":{"path":")" + file.string() + R"(","readonly":false}}})"),
              "null");
  auto [idle_here, idle] = ask("{}");
  EXPECT_TRUE(idle_here);
  expect_json(idle, "false");
  expect_json(s.call("sql_execute", R"({"sql":"begin"})"), "null");
  auto [open_here, open] = ask("{}");
  EXPECT_TRUE(open_here);
  expect_json(open, "true");
  auto [long_here, long_open] = ask(R"({"pad":")" + std::string(at_once_argument_bytes, 'x') + R"("})");
  EXPECT_FALSE(long_here) << "long arguments are read on the run time";
  expect_json(long_open, "true");
  expect_json(s.call("sql_execute", R"({"sql":"rollback"})"), "null");
  expect_json(s.call("close"), "null");
}

// A window without an open connection is told so; closing it is harmless.
TEST(DatabaseCommands, WindowWithoutConnection) {
  Shell s;
  auto query = s.call("sql_query", R"({"sql":"select 1"})");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->kind, Reply::Kind::Failure);
  EXPECT_EQ(query->body, "\"Database not connected\"");
  expect_json(s.call("close"), "null");
  auto bad = s.call("connect", R"({"config":{"type":"Nope"}})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Reply::Kind::Failure);
  EXPECT_NE(bad->body.find("invalid args `config` for command `connect`: unknown variant `Nope`"), std::string::npos)
      << bad->body;
}

// A window connected to a SQLite file runs its queries there; the driver is fetched into the
// shell's own configuration folder from the build's driver folder.
TEST(DatabaseCommands, SqliteWindowAnswersQueriesInBytes) {
  Shell s;
  ::setenv("XDG_CONFIG_HOME", s.dir.path.c_str(), 1);
  ::unsetenv("TESSALUNE_DRIVER_ORIGIN");
  const auto file = s.dir.path / "window.db";
  expect_json(s.call("connect", R"({"config":{"type":"SQLite","options":{"path":")" + file.string() + R"(","readonly":false}}})"),
              "null");
  auto query = s.call("sql_query", R"({"sql":"select 1"})");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->kind, Reply::Kind::Bytes) << query->body;
  expect_json(s.call("sql_execute", R"j({"sql":"create table t(a text)"})j"), "null");
  expect_json(
      s.call(
          "sql_batch_insert",
          R"({"options":{"entry":"t","columns":[{"name":"a","values":[{"type":"Custom","options":{"value":"x","raw":false}}]}],"count":3}})"),
      "null");
  auto counted = s.call("sql_select", R"({"sql":"select cast(count(*) as text) from t"})");
  ASSERT_TRUE(counted);
  EXPECT_NE(counted->body.find("\x0d\x01"
                               "3"),
            std::string::npos)
      << "the three generated rows are in the table";
  expect_json(s.call("close"), "null");
}

// The page sends its tree's read right behind its connect, before the connect's answer. The
// connect begins where its call arrives, before its hand-over returns, so the read handed over
// next finds it in flight, waits for it, and reads the file it connected: never "not connected".
TEST(DatabaseCommands, TheTreesReadHandedOverRightBehindTheConnectReadsTheConnectedFile) {
  Shell s;
  ::setenv("XDG_CONFIG_HOME", s.dir.path.c_str(), 1);
  ::unsetenv("TESSALUNE_DRIVER_ORIGIN");
  const auto file = s.dir.path / "shop.db";
  const std::string connect = R"({"config":{"type":"SQLite","options":{"path":")" + file.string() + R"(","readonly":false}}})";
  expect_json(s.call("connect", connect), "null");
  expect_json(s.call("sql_execute", R"j({"sql":"create table orders(a text)"})j"), "null");
  expect_json(s.call("close"), "null");
  auto store = s.app->states().get<database::ConnectionStore>();
  ASSERT_TRUE(store);

  const auto hand_over = [&](std::string name, std::string payload) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    platform::CommandCall c{std::move(name), std::move(payload),
                            false,           "connections",
                            s.app,           [promise](Reply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(invoke_handler(std::move(c)));
    return answer;
  };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto connected = hand_over("connect", connect);
    EXPECT_TRUE(store->has_slot_now("connections").value_or(true)) << "the connect is in flight once its hand-over returns";
    auto read = hand_over("sql_select", R"({"sql":"select name from sqlite_master"})");
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto rows = read.get();
    EXPECT_EQ(rows.kind, Reply::Kind::Bytes) << rows.body;
    EXPECT_NE(rows.body.find("orders"), std::string::npos) << rows.body;
    expect_json(connected.get(), "null");
    expect_json(s.call("close"), "null");
  }
}

}  // namespace
}  // namespace tessalune::app

namespace tessalune::app {
namespace {

// The page of the connection list as the build writes its head, with the mark for the answers.
const std::string list_page = "<head><meta charset=\"utf-8\" /><!--first-reads--><script>ask()</script></head>";

// The answers of a FirstReads once they are all in, put into a page (polled: the list is read
// on the store's pool).
std::optional<std::string> served_page(FirstReads& reads) {
  std::string page;
  if (!testsupport::eventually([&] { return page = list_page, reads.put_into(page); })) return std::nullopt;
  return page;
}

// The list's first page holds what the page's own calls answer, written so that no text of a
// connection's can end its element, and only the first page served gets it.
TEST(FirstReads, TheListsFirstPageHoldsTheCommandsAnswersOnce) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  Shell s;
  const std::string name = R"(</script><script>alert(1)</script><!--)";
  auto cid = s.call("create_connection", R"({"name":")" + std::string(R"(<\/script><script>alert(1)<\/script><!--)") +
                                             R"(","config":{"type":"SQLite","options":{"path":"/tmp/a.db","readonly":false}}})");
  ASSERT_TRUE(cid && cid->kind == Reply::Kind::Json) << (cid ? cid->body : "");
  expect_json(s.call("set_connections_search", R"({"value":"<b>"})"), "null");
  auto list = s.call("connection_list");
  auto search = s.call("get_connections_search");
  ASSERT_TRUE(list && search);
  ASSERT_NE(list->body.find(name), std::string::npos) << list->body;

  auto reads = FirstReads::start(s.app);
  auto page = served_page(*reads);
  ASSERT_TRUE(page);
  const std::string open = R"(<script type="application/json" id="tessalune-first-reads">)";
  const auto at = page->find(open);
  ASSERT_NE(at, std::string::npos) << *page;
  const auto end = page->find("</script>", at);
  std::string json = page->substr(at + open.size(), end - at - open.size());
  EXPECT_EQ(json.find('<'), std::string::npos) << json;
  // The element stands where the mark was, and the rest of the page is as it was.
  EXPECT_EQ(page->substr(0, at), "<head><meta charset=\"utf-8\" />");
  EXPECT_EQ(page->substr(end), "</script><script>ask()</script></head>");
  for (std::string::size_type p; (p = json.find("\\u003c")) != std::string::npos;) json.replace(p, 6, "<");
  EXPECT_EQ(json, R"({"connection_list":)" + list->body + R"(,"get_connections_search":)" + search->body + "}");

  // Taken once: a later list page asks for them itself.
  std::string again = list_page;
  EXPECT_FALSE(reads->put_into(again));
  EXPECT_EQ(again, list_page);
}

// Reads that failed, or have not all come, leave the page to ask for them itself.
TEST(FirstReads, APageIsServedWithoutThemUnlessAllCameWell) {
  FirstReads reads;
  std::string page = list_page;
  EXPECT_FALSE(reads.put_into(page));
  reads.answered(0, Reply::json("[]"));
  EXPECT_FALSE(reads.put_into(page));
  reads.answered(1, Reply::failure("\"state `cs` is not managed\""));
  EXPECT_FALSE(reads.put_into(page));
  EXPECT_EQ(page, list_page);
  // Once all came well, a page without the mark (another page) is not changed.
  reads.answered(1, Reply::json("\"\""));
  std::string other = "<head></head>";
  EXPECT_FALSE(reads.put_into(other));
  EXPECT_EQ(other, "<head></head>");
  EXPECT_TRUE(reads.put_into(page));
  EXPECT_NE(page, list_page);
}

}  // namespace
}  // namespace tessalune::app
