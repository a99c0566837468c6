// Backups with the real dump tools against real servers on loopback: pg_dump (directly and
// through a private sshd), mariadb-dump under its mysqldump name, sqlite3 on a real file and
// redis-cli --rdb. DuckDB has no tool here, so its backup runs a fake that shows its arguments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "backup/lib.hpp"
#include "backup/process.hpp"
#include "core/runtime.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "proxy/known_hosts.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::backup {
namespace {

namespace fs = std::filesystem;
namespace ts = tessalune::testsupport;
using Kind = BackupTaskEvent::Kind;

// The servers of the whole binary, each started the first time a case asks for it: a case
// needs only its own (the SQLite and DuckDB ones none at all).
template <class T>
using Started = Result<T, std::string>;

// The static is built by the lambda on the first call and kept for the life of the process, so one
// server serves each case that asks for it. A failed start or setup is kept too, and later callers
// get the same error without a new attempt. A case therefore asserts the result before it
// dereferences it.
const Started<ts::PostgresServer>& postgres() {
  static const Started<ts::PostgresServer> server = []() -> Started<ts::PostgresServer> {
    // PostgreSQL takes the first access line that matches a connection, so the order counts: the
    // role postgres gets in over TCP without a password, while tess falls through to the second
    // line and must prove one. With the lines swapped, postgres would need a password as well.
    auto pg = ts::PostgresServer::start(
        {.prefix = "backup-pg",
         .hba_lines = {"host all postgres 127.0.0.1/32 trust", "host all all 127.0.0.1/32 scram-sha-256"}});
    if (!pg) return Unexpected("postgres: " + pg.error());
    // The doubled quote is SQL for one quote, so the password is pg pw's, with a space and a quote
    // to carry through unchanged. CREATE DATABASE cannot run inside a transaction block, and
    // statements sharing one -c would form one, hence two of them.
    auto made = pg->psql({"-c", "CREATE ROLE tess LOGIN PASSWORD 'pg pw''s';", "-c", "CREATE DATABASE shop OWNER tess;"});
    if (made.exit_code != 0) return Unexpected("postgres setup: " + made.output);
    // The dumps log in as tess, and pg_dump must be able to lock and read the tables it dumps, so
    // the table is handed over once it is filled.
    auto table = pg->psql({"-d", "shop", "-c",
                           "CREATE TABLE items (id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'apple');"
                           "ALTER TABLE items OWNER TO tess;"});
    if (table.exit_code != 0) return Unexpected("postgres table: " + table.output);
    return pg;
  }();
  return server;
}

// Started once and kept like postgres(), with its failure kept as well.
const Started<ts::MariaDbServer>& mariadb() {
  static const Started<ts::MariaDbServer> server = []() -> Started<ts::MariaDbServer> {
    auto maria = ts::MariaDbServer::start({.prefix = "backup-mariadb", .server_args = {"--skip-networking=0"}});
    if (!maria) return Unexpected("mariadb: " + maria.error());
    // The grant covers *.* and not just shop, because a later case creates a database of its own
    // and dumps it as tess.
    auto setup = maria->client({"-e",
                                "CREATE USER 'tess'@'%' IDENTIFIED BY 'my pw'; GRANT ALL ON *.* TO 'tess'@'%';"
                                "CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, name TEXT);"
                                "INSERT INTO shop.items VALUES (1, 'apple');"});
    if (setup.exit_code != 0) return Unexpected("mariadb setup: " + setup.output);
    return maria;
  }();
  return server;
}

// Started once and kept like postgres(). The password holds a space, which is why the
// configuration line puts it in quotes.
const Started<ts::RedisServer>& redis() {
  static const Started<ts::RedisServer> server = []() -> Started<ts::RedisServer> {
    auto r = ts::RedisServer::start({.prefix = "backup-redis", .config_lines = {"requirepass \"redis pw\""}});
    if (!r) return Unexpected("redis: " + r.error());
    auto set = r->cli({"--no-auth-warning", "-a", "redis pw", "SET", "greeting", "hello"});
    // The reply is searched because redis-cli, run without -e, can exit with 0 although the server
    // answered with an error.
    if (set.output.find("OK") == std::string::npos) return Unexpected("redis set: " + set.output);
    return r;
  }();
  return server;
}

// The SSH server, with the key it lets in and this process's known-hosts file beside it.
struct Sshd {
  // Kept as long as the server, since the known-hosts path set for the whole process points into
  // this folder. Members are destroyed in reverse order, so the server goes before both folders.
  ts::TempDir known_hosts;
  ts::TempDir keys;
  ts::SshServer server;
  std::string private_key;
};

// The store is pointed at its file before anything connects, and the host key is later written to
// that same path; with two different paths the tunnel would meet an unknown host. The DEBUG1 level
// makes sshd log the channels it opens, which the tunnel case searches for.
const Started<Sshd>& sshd() {
  static const Started<Sshd> started = []() -> Started<Sshd> {
    ts::TempDir known_hosts("backup-known-hosts");
    ts::TempDir keys("backup-keys");
    proxy::KnownHostStore::set_process_file(known_hosts.path() / "ssh_known_hosts");
    auto s = ts::SshServer::start({.prefix = "backup-sshd", .log_level = "DEBUG1"});
    if (!s) return Unexpected("sshd: " + s.error());
    auto key = ts::make_ssh_key(keys, "id", "ed25519");
    if (!key) return Unexpected(key.error());
    if (auto ok = s->authorize(key->public_key); !ok) return Unexpected(ok.error());
    if (auto ok = s->trust_host_key_in(known_hosts.path() / "ssh_known_hosts"); !ok) return Unexpected(ok.error());
    return Sshd{std::move(known_hosts), std::move(keys), std::move(*s), key->private_key};
  }();
  return started;
}

// Makes a text ready to stand as a JSON value. A private key spans several lines, and raw line
// breaks are not allowed inside a JSON string. The caller adds no quotes of its own.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// What is left of a run once its events are folded together. exit_code stays empty if no Exit
// event came, and an empty optional compares unequal to 0, so a run that never reported its end
// cannot pass for a success.
struct BackupRun {
  std::vector<BackupTaskEvent> events;
  std::string stderr_text;
  bool completed = false;
  std::optional<std::int32_t> exit_code;
};

class Tools : public ::testing::Test {
 protected:
  // Goes through the JSON reader instead of filling the struct, so each case covers
  // read_backup_config too. The streamed c.error() is evaluated only when the check fails.
  BackupConfig config(const std::string& json) {
    auto v = json::parse_value(json);
    EXPECT_TRUE(v) << json;
    auto c = read_backup_config(*v);
    EXPECT_TRUE(c) << c.error();
    return *c;
  }

  // start_backup's road: endpoint, command line, tool, runner; then every event.
  Result<BackupRun, std::string> backup(BackupConfig c, const fs::path& out, std::vector<std::string>* args_seen = nullptr) {
    // The configuration is moved in, so the steps below must use resolved->config. Behind a tunnel
    // its host and port differ from those the case wrote. `resolved` stays in scope until the
    // events are drained, so whatever it holds outlives the tool.
    auto resolved = core::block_on(runtime, resolve_backup_endpoint(std::move(c)));
    if (!resolved) return Unexpected(resolved.error());
    // Copied before the start, so a case can look at the arguments even when the tool does not
    // start.
    if (args_seen) *args_seen = build_backup_args(resolved->config);
    auto started = start_backup_process(
        runtime.executor(),
        BackupCommand{backup_program(resolved->config), build_backup_args(resolved->config),
                      backup_password_env(resolved->config), std::holds_alternative<RedisBackupConfig>(resolved->config), true},
        out.string());
    // Only a tool that could not be started is an error here. One that starts and then fails still
    // gives a BackupRun, with its exit code and stderr.
    if (!started) return Unexpected(started.error());
    BackupRun run;
    // receive() answers none only when the queue is empty and the last sender is gone, so this
    // blocks until the runner has let go of its senders and no event is missed. The receiver is a
    // parameter and not a capture, so it lives in the coroutine's own frame.
    run.events = core::block_on(runtime, [](ProgressQueue::Receiver r) -> Task<std::vector<BackupTaskEvent>> {
      std::vector<BackupTaskEvent> all;
      while (auto e = co_await r.receive()) all.push_back(std::move(*e));
      co_return all;
    }(started->events));
    // Stderr can come in several pieces, which are joined in order of arrival. Kinds not named
    // here stay in `events` alone.
    for (const auto& e : run.events) {
      if (e.kind == Kind::Stderr) run.stderr_text += e.text;
      if (e.kind == Kind::StdoutCompleted) run.completed = true;
      if (e.kind == Kind::Exit) run.exit_code = e.code;
    }
    return run;
  }

  // Needs a started postgres(), whose port it reads. The password is pasted into the JSON without
  // escaping, so it must hold no double quote or backslash. `proxy` is pasted as JSON, either null
  // or a whole object. The "Column Insert" choice gives the dump INSERT lines with column names,
  // which the cases search for.
  std::string postgres_config(std::string_view password, std::string_view proxy = "null") {
    return R"({"type":"PostgreSQL","options":{"pg_dump_path":"","host":"127.0.0.1","port":")" +
           std::to_string(postgres()->port()) + R"(","username":"tess","password":")" + std::string(password) +
           R"(","database":"shop","format":"Plain","statement":"Column Insert","schemas":[],"exclude_schemas":[],)"
           R"("tables":["items"],"exclude_tables":[],"flags":["--no-owner"],"custom":"","proxy":)" +
           std::string(proxy) + "}}";
  }

  core::Runtime runtime{2};
  ts::TempDir dir{"backup-tools"};
};

TEST_F(Tools, PgDumpWritesTheDatabaseWithThePasswordFromItsVariable) {
  ASSERT_TRUE(postgres()) << postgres().error();
  const auto out = dir / "shop.sql";
  auto run = backup(config(postgres_config("pg pw's")), out);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_TRUE(run->completed);
  EXPECT_NE(ts::read_file(out).find("INSERT INTO public.items (id, name) VALUES (1, 'apple');"), std::string::npos);

  // A wrong password: the tool says why, and the earlier backup stays as it was.
  const auto before = ts::read_file(out);
  auto wrong = backup(config(postgres_config("nope")), out);
  // A refused login is no start error: the run has a value, and the failure shows in exit code 1,
  // in stderr and in the absent StdoutCompleted. The output path is the one of the good run, so
  // the last check would catch a file that was emptied or replaced.
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->exit_code, 1);
  EXPECT_NE(wrong->stderr_text.find("password authentication failed"), std::string::npos) << wrong->stderr_text;
  EXPECT_FALSE(wrong->completed);
  EXPECT_EQ(ts::read_file(out), before);
}

TEST_F(Tools, PgDumpThroughTheSshTunnelUsesItsLocalForward) {
  ASSERT_TRUE(postgres()) << postgres().error();
  ASSERT_TRUE(sshd()) << sshd().error();
  const Sshd& s = *sshd();
  const std::string proxy = R"({"type":"ssh","options":{"host":"127.0.0.1","port":)" + std::to_string(s.server.port()) +
                            R"(,"user":"root","auth":{"type":"key","options":{"key":)" + json_text(s.private_key) + "}}}}";
  const auto out = dir / "tunnelled.sql";
  std::vector<std::string> args;
  auto run = backup(config(postgres_config("pg pw's", proxy)), out, &args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_NE(ts::read_file(out).find("(1, 'apple')"), std::string::npos);
  // The tool was pointed at the forward, not at the server.
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[1], "127.0.0.1");
  EXPECT_NE(args[3], std::to_string(postgres()->port()));
  // SSH opens a channel of type direct-tcpip for a local forward, so its trace in the server's log
  // shows that the connection really went through sshd.
  EXPECT_NE(s.server.log().find("direct-tcpip"), std::string::npos);

  // A tunnel that cannot log in starts nothing.
  const std::string bad = R"({"type":"ssh","options":{"host":"127.0.0.1","port":)" + std::to_string(s.server.port()) +
                          R"(,"user":"root","auth":{"type":"password","options":{"password":"wrong"}}}})";
  auto refused = backup(config(postgres_config("x", bad)), dir / "never.sql");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SSH proxy error")) << refused.error();
  // backup() returns before start_backup_process when the endpoint does not resolve, so no tool
  // runs that could create the file. The database password "x" plays no part.
  EXPECT_FALSE(fs::exists(dir / "never.sql"));
}

TEST_F(Tools, MysqldumpWritesTheChosenDatabase) {
  ASSERT_TRUE(mariadb()) << mariadb().error();
  const auto out = dir / "shop-mysql.sql";
  // Without extended inserts each row gets its own INSERT statement, which lets the check below
  // look for one complete line.
  auto c =
      config(R"({"type":"MySQL","options":{"mysqldump_path":"","host":"127.0.0.1","port":")" + std::to_string(mariadb()->port()) +
             R"(","username":"tess","password":"my pw","databases":["shop"],"tables":[],"ignore_tables":[],)"
             R"("flags":["--skip-extended-insert"],"custom":"--skip-comments"}})");
  auto run = backup(c, out);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  const auto dump = ts::read_file(out);
  EXPECT_NE(dump.find("INSERT INTO `items` VALUES (1,'apple');"), std::string::npos) << dump.substr(0, 400);
}

// Once lost on restore: the dump held the tables and triggers but no procedure, function or
// event. The database is dumped, dropped, restored from the file and compared.
TEST_F(Tools, AMysqlBackupRestoresTheRoutinesEventsAndTriggers) {
  ASSERT_TRUE(mariadb()) << mariadb().error();
  // Batch mode without column names prints one line per row and escapes line breaks inside values,
  // so the output can be counted by lines and compared as text.
  auto sql = [](const std::string& text) { return mariadb()->client({"--batch", "--skip-column-names", "-e", text}); };
  // Each body is a single statement, so the client needs no other delimiter. The event is created
  // disabled so that it cannot empty `audit` during the test, and its status is part of the
  // comparison.
  auto made =
      sql("CREATE DATABASE keep; CREATE TABLE keep.orders (id INT PRIMARY KEY, total INT);"
          "CREATE TABLE keep.audit (id INT);"
          "CREATE PROCEDURE keep.add_order(IN n INT) INSERT INTO keep.orders VALUES (n, n * 10);"
          "CREATE FUNCTION keep.doubled(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
          "CREATE EVENT keep.tidy ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM keep.audit;"
          "CREATE TRIGGER keep.logged AFTER INSERT ON keep.orders FOR EACH ROW INSERT INTO keep.audit VALUES (NEW.id);");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // One line per object with its definition. ORDER BY 1 sorts the whole union, so the order in
  // which the server lists its objects cannot make two equal snapshots differ.
  const std::string objects =
      "SELECT CONCAT(ROUTINE_TYPE, ' ', ROUTINE_NAME, ': ', ROUTINE_DEFINITION) FROM information_schema.ROUTINES"
      " WHERE ROUTINE_SCHEMA = 'keep' UNION ALL"
      " SELECT CONCAT('EVENT ', EVENT_NAME, ': ', EVENT_DEFINITION, ' ', STATUS) FROM information_schema.EVENTS"
      " WHERE EVENT_SCHEMA = 'keep' UNION ALL"
      " SELECT CONCAT('TRIGGER ', TRIGGER_NAME, ': ', ACTION_STATEMENT) FROM information_schema.TRIGGERS"
      " WHERE TRIGGER_SCHEMA = 'keep' ORDER BY 1";
  const auto before = sql(objects);
  ASSERT_EQ(before.exit_code, 0) << before.output;
  // One line each for add_order, doubled, tidy and logged. Without this count, two empty listings
  // would compare equal and the test would prove nothing.
  ASSERT_EQ(std::count(before.output.begin(), before.output.end(), '\n'), 4) << before.output;

  const auto out = dir / "keep.sql";
  auto run = backup(
      config(R"({"type":"MySQL","options":{"mysqldump_path":"","host":"127.0.0.1","port":")" + std::to_string(mariadb()->port()) +
             R"(","username":"tess","password":"my pw","databases":["keep"],"tables":[],"ignore_tables":[],)"
             R"("flags":[],"custom":""}})"),
      out);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
  ASSERT_EQ(sql("DROP DATABASE keep").exit_code, 0);
  // `keep` is gone by now and the call selects no database, so the file itself has to create and
  // select it.
  const auto restored = sql("source " + out.string());
  ASSERT_EQ(restored.exit_code, 0) << restored.output;
  EXPECT_EQ(sql(objects).output, before.output);
  // What was restored works: the procedure inserts and the trigger notes it.
  const auto used = sql("CALL keep.add_order(7); SELECT keep.doubled(total), (SELECT COUNT(*) FROM keep.audit) FROM keep.orders");
  // add_order(7) inserts the row (7, 70), and doubled(70) is 140. The trigger adds one row to
  // `audit`, so its count is 1; both tables were empty when dumped.
  EXPECT_EQ(used.output, "140\t1\n");
}

TEST_F(Tools, Sqlite3DumpsAFileWhoseNameStartsWithADash) {
  // Relative to the working folder, "-tricky.db" would be an option to sqlite3.
  const auto cwd = fs::current_path();
  // The working folder belongs to the whole process. It is put back right after the backup, ahead
  // of the checks on its result, since a failing assert leaves the function at once.
  fs::current_path(dir.path());
  // Here the leading "./" keeps sqlite3 from reading the name as an option. The backup below gets
  // the bare name and has to cope with it.
  auto made = ts::run_command({.argv = {"sqlite3", "./-tricky.db", "CREATE TABLE t(a); INSERT INTO t VALUES('x');"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto run = backup(config(R"({"type":"SQLite","options":{"sqlite3_path":"","database_path":"-tricky.db","tables":["t"]}})"),
                    dir / "lite.sql");
  fs::current_path(cwd);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_NE(ts::read_file(dir / "lite.sql").find("INSERT INTO t VALUES('x');"), std::string::npos);
}

TEST_F(Tools, RedisCliWritesAnRdbFile) {
  ASSERT_TRUE(redis()) << redis().error();
  const auto out = dir / "redis.rdb";
  auto c = config(R"({"type":"Redis","options":{"redis_cli_path":"","host":"127.0.0.1","port":")" +
                  std::to_string(redis()->port()) + R"(","password":"redis pw"}})");
  auto run = backup(c, out);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  const auto rdb = ts::read_file(out);
  // An RDB file opens with the letters REDIS, and a key as short as this one is stored as plain
  // bytes, so both can be searched for in the binary file.
  EXPECT_TRUE(rdb.starts_with("REDIS")) << rdb.substr(0, 16);
  EXPECT_NE(rdb.find("greeting"), std::string::npos);
  // The file is the RDB alone: it ends with the end byte and the 8-byte checksum, not with the
  // transfer's EOF mark that redis-cli writes after them.
  ASSERT_GT(rdb.size(), 9u);
  // The checksum fills the last 8 bytes, so the end byte is the ninth from the end. With the
  // 40-byte mark still there it would be the 49th.
  EXPECT_EQ(static_cast<unsigned char>(rdb[rdb.size() - 9]), 0xFF) << rdb.substr(rdb.size() - 49);
}

TEST(RdbMark, OnlyAMarkAfterTheRdbEndIsCut) {
  // The end byte and the digits are separate literals because a hex escape takes in every hex
  // digit after it: written together, "\xff12345678" would be one escape that is out of range.
  const std::string end = "\xff" + std::string("12345678");
  const std::string mark(40, 'a');
  // The end is 9 bytes and the mark 40, so the function needs a tail of 49. Of 100 bytes the mark
  // is cut and 60 stay. The other cases break one condition each and get the full length back; in
  // the last, a length of 40 is below 49, although the tail itself would match.
  EXPECT_EQ(rdb_length_without_mark(100, end + mark), 60u);
  EXPECT_EQ(rdb_length_without_mark(100, "x" + std::string("12345678") + mark), 100u) << "no end byte before it";
  EXPECT_EQ(rdb_length_without_mark(100, end + std::string(39, 'a') + "Z"), 100u) << "not hexadecimal";
  EXPECT_EQ(rdb_length_without_mark(40, end + mark), 40u) << "shorter than an end and a mark";
}

TEST_F(Tools, DuckDbRunsItsToolWithTheFileArguments) {
  // The fake ends each argument with a bar, so the output shows where one stops and the next
  // begins. The path with a space arrives as one argument, and so does the whole ".dump t1 t2".
  // The database path is only printed, so it need not exist.
  const auto fake = dir.write("duckdb.sh", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  auto run = backup(config(R"({"type":"DuckDB","options":{"duckdb_path":")" + fake.string() +
                           R"(","database_path":"/data/a b.duckdb","tables":["t1","t2"]}})"),
                    dir / "duck.sql");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(ts::read_file(dir / "duck.sql"), "/data/a b.duckdb|.dump t1 t2|");
}

}  // namespace
}  // namespace tessalune::backup
