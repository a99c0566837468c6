// The SQL Server client over FreeTDS db-lib.
//
// db-lib keeps its handlers and its configuration process-wide. Two things follow:
// - Handlers: each call sets `collector` (thread-local) for its own duration; the handlers write
//   only there, so a message can never reach another connection's call.
// - Configuration: the library would read the user's ~/.freetds.conf and the system's
//   freetds.conf for any server name it does not find in FREETDSCONF, so every address is given
//   a section of its own in the private file and the connection names that section.
#include "mssql/client.hpp"

#include "results/limit.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <sybdb.h>
#include <sybfront.h>

#include "core/clock.hpp"

namespace tessalune::mssql {

struct MsSqlClient::Handle {
  DBPROCESS* process = nullptr;
  // Stops the running statement from another thread (mssql_stop_of).
  std::shared_ptr<MsSqlStop> stop = std::make_shared<MsSqlStop>();
  ~Handle() {
    stop->attach(-1);
    if (process) dbclose(process);
  }
};

MsSqlClient::MsSqlClient() = default;
MsSqlClient::MsSqlClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MsSqlClient::MsSqlClient(MsSqlClient&&) noexcept = default;
MsSqlClient& MsSqlClient::operator=(MsSqlClient&&) noexcept = default;
MsSqlClient::~MsSqlClient() = default;

namespace {

// TDS types db-lib's public header does not name.
constexpr int tds_guid = 0x24, tds_xml = 0xF1, tds_udt = 0xF0, tds_variant = 0x62;
constexpr int tds_big_varbinary = 0xA5, tds_big_varchar = 0xA7, tds_big_binary = 0xAD, tds_big_char = 0xAF;
constexpr int tds_nvarchar = 0xE7, tds_nchar = 0xEF;
constexpr std::uint16_t default_port = 1433;
// The longest a connect waits to reach a server and for each answer of its login.
constexpr unsigned int login_timeout_seconds = 30;
// Errors of a class above this are ERROR tokens; at or below it the server only informs.
constexpr int highest_info_class = 10;
// The largest text or image value the server sends whole; larger ones would be cut.
constexpr long text_size = 2147483647;

// What the library reported during one call.
struct Collector {
  std::optional<TokenError> server_error;
  int library_error = 0;  // db-lib error number; 0 when none
  int os_error = DBNOERR;
  std::string library_text;
  std::string os_text;
  // The library names the section it was given; the user knows the address.
  std::string section;
  std::string address;
};
thread_local Collector* collector = nullptr;

// Sets the collector for one call and clears it on every way out.
class Collecting {
 public:
  Collecting() : previous_(collector) { collector = &data; }
  ~Collecting() { collector = previous_; }
  Collecting(const Collecting&) = delete;
  Collecting& operator=(const Collecting&) = delete;
  Collector data;

 private:
  Collector* previous_;
};

bool cancel_requested(DBPROCESS* p);

int on_error(DBPROCESS* p, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  // A Stop's interrupt ends the wait as a time-out; answered so, the library sends the server an
  // attention and keeps the connection, rather than closing it.
  if (dberr == SYBETIME && p && cancel_requested(p)) return INT_TIMEOUT;
  if (collector && collector->library_error == 0) {
    collector->library_error = dberr;
    collector->os_error = oserr;
    collector->library_text = dberrstr ? dberrstr : "";
    collector->os_text = oserrstr ? oserrstr : "";
  }
  // Ends the library's operation; the call reports the failure itself.
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT msgno, int msgstate, int severity, char* msgtext, char* srvname, char* procname, int line) {
  if (collector && severity > highest_info_class && !collector->server_error) {
    TokenError token;
    token.code = msgno;
    token.state = static_cast<std::uint8_t>(msgstate);
    token.class_ = static_cast<std::uint8_t>(severity);
    token.message = msgtext ? msgtext : "";
    token.server = srvname ? srvname : "";
    token.procedure = procname ? procname : "";
    token.line = static_cast<std::uint32_t>(line < 0 ? 0 : line);
    collector->server_error = std::move(token);
  }
  return 0;
}

// ---- the private configuration ------------------------------------------------------------

struct Library {
  std::mutex lock;
  bool initialised = false;
  bool ok = false;
  std::string failure;
  MsSqlLibraryOptions options;
  bool options_set = false;  // by mssql_set_library_options
  std::filesystem::path conf;
  std::map<std::string, std::string> sections;  // address -> section name
  std::string text;                             // the file's current text
};
Library& library() {
  static Library instance;
  return instance;
}

constexpr const char* cleared_variables[] = {"TDSVER",  "TDSPORT",       "TDSHOST", "TDSQUERY", "DSQUERY",
                                             "TDSDUMP", "TDSDUMPCONFIG", "SYBASE",  "FREETDS",  "TDSDUMPMUTEX"};

// The private folder goes with the process.
void remove_private_conf() {
  std::error_code ignored;
  std::filesystem::remove_all(library().conf.parent_path(), ignored);
}

bool write_conf(Library& lib) {
  const auto next = lib.conf.string() + ".next";
  {
    std::ofstream out(next, std::ios::trunc);
    out << lib.text;
    if (!out.flush()) return false;
  }
  // Renaming is atomic: a login reading the file sees the old or the new text, both whole.
  return std::rename(next.c_str(), lib.conf.c_str()) == 0;
}

// Initialises db-lib once, under the library lock.
bool init_locked(Library& lib) {
  if (lib.initialised) return lib.ok;
  lib.initialised = true;
  std::string dir_template = (std::filesystem::temp_directory_path() / "tessalune-tds-XXXXXX").string();
  if (!mkdtemp(dir_template.data())) {
    lib.failure = fmt::format("cannot make the client's configuration folder: {}", std::strerror(errno));
    return false;
  }
  lib.conf = std::filesystem::path(dir_template) / "freetds.conf";
  std::atexit(remove_private_conf);
  // The path goes into the library's file as one line: one that would break the line is not taken.
  if (const char* roots = std::getenv("SSL_CERT_FILE");
      !lib.options_set && roots && *roots && std::string_view(roots).find_first_of("\r\n") == std::string_view::npos)
    lib.options.trusted_roots_file = roots;
  lib.text = fmt::format(
      "[global]\n"
      "\ttds version = 7.4\n"
      "\tclient charset = UTF-8\n"
      "\tuse utf-16 = yes\n"
      "\tencryption = require\n"
      "\tca file = {}\n"
      "\tcheck certificate hostname = yes\n"
      "\ttext size = {}\n",
      lib.options.trusted_roots_file, text_size);
  if (!write_conf(lib)) {
    lib.failure = "cannot write the client's configuration";
    return false;
  }
  for (const char* name : cleared_variables) unsetenv(name);
  setenv("FREETDSCONF", lib.conf.c_str(), 1);
  if (dbinit() == FAIL) {
    lib.failure = "the TDS library did not initialise";
    return false;
  }
  dberrhandle(on_error);
  dbmsghandle(on_message);
  // A server that accepts and never answers the login fails it instead of holding a thread.
  dbsetlogintime(static_cast<int>(login_timeout_seconds));
  lib.ok = true;
  return true;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                         c == '_' || c == ':' || c == '%';
    if (!allowed) return false;
  }
  return true;
}

// The section naming `host` and `port` in the private file, added when new.
Result<std::string, MsSqlError> section_for(std::string host, std::uint16_t port) {
  Library& lib = library();
  std::lock_guard guard(lib.lock);
  if (!init_locked(lib)) return Unexpected(MsSqlError::io(lib.failure));
  // The host is written into the file: only a name or an address may go there.
  if (!valid_host(host)) return Unexpected(MsSqlError::io(fmt::format("invalid host name `{}`", host)));
  const std::string address = fmt::format("{}:{}", host, port);
  if (auto found = lib.sections.find(address); found != lib.sections.end()) return found->second;
  std::string name = fmt::format("tessalune{}", lib.sections.size() + 1);
  lib.text += fmt::format("[{}]\n\thost = {}\n\tport = {}\n", name, host, port);
  if (!write_conf(lib)) return Unexpected(MsSqlError::io("cannot write the client's configuration"));
  lib.sections.emplace(address, name);
  return name;
}

// The server's answer to a PRELOGIN that asks for encryption, on a connection of its own. The
// library carries on unencrypted after the login when the server declines, so the answer is
// asked for before the library connects.
//
// | PRELOGIN sent | option table: VERSION (6 bytes), ENCRYPTION (1 byte, ENCRYPT_ON), 0xFF |
// | answer read   | one packet of at most max_prelogin_answer bytes; its ENCRYPTION byte     |
constexpr std::size_t max_prelogin_answer = 4096;
Result<std::uint8_t, MsSqlError> prelogin_encryption_answer(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Unexpected(MsSqlError::io(gai_strerror(rc)));
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    // The send limit bounds connect() too; the receive limit bounds a server that stays silent.
    const timeval limit{static_cast<time_t>(login_timeout_seconds), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    last_errno = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return Unexpected(MsSqlError::io(std::strerror(last_errno)));
  const std::uint8_t prelogin[] = {0x12, 0x01, 0x00, 0x17, 0x00, 0x00, 0x01, 0x00,  // header, 23 bytes
                                   0x00, 0x00, 0x0B, 0x00, 0x06,                    // VERSION at 11
                                   0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION at 17
                                   0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<std::uint8_t> message(std::begin(prelogin), std::end(prelogin));
  message.push_back(0x01);  // ENCRYPT_ON
  message[3] = static_cast<std::uint8_t>(message.size());
  auto fail = [&](const char* what) {
    const int e = errno;
    close(fd);
    return Unexpected(MsSqlError::io(e != 0 ? std::strerror(e) : what));
  };
  errno = 0;
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
    return fail("the server closed the connection");
  std::vector<std::uint8_t> answer;
  std::uint8_t buffer[512];
  std::size_t wanted = 8;
  while (answer.size() < wanted) {
    errno = 0;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return fail("the server closed the connection");
    answer.insert(answer.end(), buffer, buffer + got);
    if (answer.size() >= 8) {
      wanted = static_cast<std::size_t>((answer[2] << 8) | answer[3]);
      if (wanted < 8 || wanted > max_prelogin_answer) {
        close(fd);
        return Unexpected(MsSqlError::protocol("the server's PRELOGIN answer has an invalid length"));
      }
    }
  }
  close(fd);
  const std::uint8_t* p = answer.data() + 8;
  const std::size_t n = wanted - 8;
  for (std::size_t i = 0; i + 4 < n && p[i] != 0xFF; i += 5) {
    if (p[i] != 0x01) continue;
    const std::size_t offset = static_cast<std::size_t>((p[i + 1] << 8) | p[i + 2]);
    if (offset < n) return p[offset];
  }
  return Unexpected(MsSqlError::protocol("the server's PRELOGIN answer names no encryption"));
}

bool kerberos_ticket_present() {
  if (const char* cache = std::getenv("KRB5CCNAME"); cache && *cache) return true;
  return std::filesystem::exists(fmt::format("/tmp/krb5cc_{}", getuid()));
}

// ---- errors ---------------------------------------------------------------------------------

MsSqlError library_error(Collector c) {
  if (!c.section.empty()) {
    const std::string named = "(" + c.section + ")";
    if (auto at = c.library_text.find(named); at != std::string::npos)
      c.library_text.replace(at, named.size(), "(" + c.address + ")");
  }
  // The system's own text when the failure came from a system call, else the library's.
  const std::string system = c.os_error > 0 && !c.os_text.empty() ? c.os_text : c.library_text;
  switch (c.library_error) {
    case SYBEREAD:
    case SYBEWRIT:
    case SYBESOCK:
    case SYBECONN:
    case SYBESEOF:
    case SYBECLOS:
    case SYBEUHST:
    case SYBETIME:
    case SYBEDDNE: return MsSqlError::io(system);
    case SYBEICONVIU:
    case SYBEICONVAVAIL:
    case SYBEICONVO:
    case SYBEICONVI:
    case SYBEICONV2BIG: return MsSqlError(MsSqlErrorKind::Encoding, c.library_text);
    case SYBECOFL:
    case SYBECSYN:
    case SYBECLPR:
    case SYBERDCN:
    case SYBECDOMAIN:
    case SYBECINTERNAL: return MsSqlError::conversion(c.library_text);
    default: return MsSqlError::protocol(c.library_text.empty() ? "the server's response was not understood" : c.library_text);
  }
}

// The failure of a call: the server's error token first, then what the library said.
MsSqlError failure_of(const Collector& c, DBPROCESS* process) {
  if (c.server_error) return MsSqlError::server(*c.server_error);
  if (c.library_error != 0) return library_error(c);
  if (process && dbdead(process)) return MsSqlError::io("the connection was closed");
  return MsSqlError::protocol("the request failed");
}

// ---- values ---------------------------------------------------------------------------------

std::string as_text(DBPROCESS* p, int type, const BYTE* data, DBINT length) {
  std::string out(256, '\0');
  const DBINT n = dbconvert(p, type, data, length, SYBCHAR, reinterpret_cast<BYTE*>(out.data()), static_cast<DBINT>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!out.empty() && (out.back() == '\0' || out.back() == ' ')) out.pop_back();
  return out;
}

// A decimal from db-lib's own text of it, rebuilt at the column's scale.
std::string decimal_cell(DBPROCESS* p, int type, const BYTE* data, DBINT length) {
  const auto* numeric = reinterpret_cast<const DBDECIMAL*>(data);
  const unsigned scale = numeric->scale;
  const std::string text = as_text(p, type, data, length);
  bool negative = false;
  unsigned __int128 magnitude = 0;
  unsigned fraction_digits = 0;
  bool in_fraction = false;
  for (char c : text) {
    if (c == '-')
      negative = true;
    else if (c == '.')
      in_fraction = true;
    else if (c >= '0' && c <= '9') {
      magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
      if (in_fraction) ++fraction_digits;
    }
  }
  for (; fraction_digits < scale; ++fraction_digits) magnitude *= 10;
  return decimal_text(negative && magnitude != 0 ? true : negative, magnitude, scale);
}

constexpr std::int64_t days_0001_to_1900 = 693'595;

std::string datetimeall_cell(int type, const DBDATETIMEALL& v) {
  const std::int64_t days = static_cast<std::int64_t>(v.date) + days_0001_to_1900;
  const std::uint64_t nanos = static_cast<std::uint64_t>(v.time) * 100;  // the library keeps 100 ns units
  switch (type) {
    case SYBMSDATE: return date_text(civil_from_days_since_0001(days));
    case SYBMSTIME: return time_text(nanos);
    case SYBMSDATETIMEOFFSET: return datetimeoffset_text(days, nanos, v.offset);
    default: return datetime_text(civil_from_days_since_0001(days), nanos);
  }
}

CellValue cell_of(DBPROCESS* p, int column) {
  const BYTE* data = dbdata(p, column);
  if (!data) return CellNull{};
  const DBINT length = dbdatlen(p, column);
  const int type = dbcoltype(p, column);
  auto chars = [&] { return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)); };
  auto copy = [&](auto value) {
    std::memcpy(&value, data, sizeof value);
    return value;
  };
  switch (type) {
    case SYBINT1: return copy(std::uint8_t{});
    case SYBINT2: return copy(std::int16_t{});
    case SYBINT4: return copy(std::int32_t{});
    case SYBINT8: return copy(std::int64_t{});
    case SYBREAL: return copy(float{});
    case SYBFLT8: return copy(double{});
    case SYBBIT:
    case SYBBITN: return copy(std::uint8_t{}) != 0;
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN: {
      // The stored integer is in ten-thousandths; the library divides it out.
      double value = 0;
      dbconvert(p, type, data, length, SYBFLT8, reinterpret_cast<BYTE*>(&value), sizeof value);
      return value;
    }
    case SYBDATETIME: {
      const auto v = copy(DBDATETIME{});
      return legacy_datetime_text(v.dtdays, static_cast<std::uint32_t>(v.dttime));
    }
    case SYBDATETIME4: {
      const auto v = copy(DBDATETIME4{});
      return small_datetime_text(v.days, v.minutes);
    }
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: return datetimeall_cell(type, copy(DBDATETIMEALL{}));
    case SYBDECIMAL:
    case SYBNUMERIC: return decimal_cell(p, type, data, length);
    case tds_guid: {
      std::array<std::uint8_t, 16> wire{};
      if (length == 16) std::memcpy(wire.data(), data, 16);
      return guid_text(wire);
    }
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case tds_big_char:
    case tds_big_varchar:
    case tds_nchar:
    case tds_nvarchar:
    case tds_xml: return chars();
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
    case tds_big_binary:
    case tds_big_varbinary:
    case tds_udt: return CellBlob{std::vector<std::uint8_t>(data, data + length)};
    case tds_variant:
      // db-lib hands over the carried value's bytes but not its base type, and converts none
      // of them: the bytes are all there is to show.
      return CellBlob{std::vector<std::uint8_t>(data, data + length)};
    default: return as_text(p, type, data, length);
  }
}

SqlColumn column_of(DBPROCESS* p, int column) {
  DBCOL2 info{};
  info.SizeOfStruct = sizeof info;
  SqlColumn out;
  const char* name = dbcolname(p, column);
  out.name = name ? name : "";
  int wire_type = dbcoltype(p, column);
  std::int32_t wire_length = dbcollen(p, column);
  // The server's own type and length, which the library keeps beside the converted ones; for
  // some types (xml) it fills them and still reports a failure to describe the declaration.
  (void)dbtablecolinfo(p, column, reinterpret_cast<DBCOL*>(&info));
  if (info.ServerType != 0) {
    wire_type = info.ServerType;
    wire_length = info.ServerMaxLength;
  }
  if (auto kind = column_kind_of(static_cast<std::uint8_t>(wire_type), wire_length)) out.datatype = mssql_type_name_text(*kind);
  return out;
}

DBPROCESS* process_of(MsSqlClient& client) { return client.handle() ? client.handle()->process : nullptr; }

// Whether a Stop asked to cancel what runs on process `p`.
bool cancel_requested(DBPROCESS* p) {
  const auto* handle = reinterpret_cast<MsSqlClient::Handle*>(dbgetuserdata(p));
  return handle && handle->stop->requested();
}

// The library asks these about once a second while it waits for the server: a set flag makes
// it send the server an attention, which stops the statement.
int check_interrupt(void* p) { return cancel_requested(static_cast<DBPROCESS*>(p)) ? TRUE : FALSE; }
int handle_interrupt(void*) { return INT_CANCEL; }

// Reads every remaining result to its end; keeps the first result set when `keep` is given.
Result<void, MsSqlError> read_results(DBPROCESS* p, Collecting& collecting, MsSqlRows* keep) {
  bool first_set_taken = false;
  results::AnswerBudget budget;
  for (;;) {
    const RETCODE rc = dbresults(p);
    if (rc == NO_MORE_RESULTS) break;
    if (rc == FAIL) {
      // An error in one statement; what follows is not wanted.
      dbcancel(p);
      if (cancel_requested(p)) return Unexpected(MsSqlError::cancelled());
      return Unexpected(failure_of(collecting.data, p));
    }
    const int columns = dbnumcols(p);
    const bool keeping = keep && columns > 0 && !first_set_taken;
    if (keeping) {
      first_set_taken = true;
      for (int c = 1; c <= columns; ++c) keep->columns.push_back(column_of(p, c));
    }
    for (;;) {
      const STATUS row = dbnextrow(p);
      if (row == NO_MORE_ROWS) break;
      if (row == FAIL || cancel_requested(p)) {
        // A Stop between rows: the attention goes now, and the rest is not read.
        const bool cancelled = cancel_requested(p);
        dbcancel(p);
        if (keep) std::vector<std::vector<CellValue>>().swap(keep->rows);
        if (cancelled) return Unexpected(MsSqlError::cancelled());
        return Unexpected(failure_of(collecting.data, p));
      }
      if (keeping && row == REG_ROW) {
        std::vector<CellValue> cells;
        cells.reserve(static_cast<std::size_t>(columns));
        std::uint64_t bytes = sizeof(cells) + static_cast<std::size_t>(columns) * sizeof(CellValue);
        for (int c = 1; c <= columns; ++c) bytes += static_cast<std::uint64_t>(std::max(dbdatlen(p, c), 0));
        if (!budget.take(bytes)) {
          // The rest of the result is not wanted: the server stops sending it.
          dbcancel(p);
          std::vector<std::vector<CellValue>>().swap(keep->rows);
          return Unexpected(MsSqlError::answer_too_large(budget.failure()));
        }
        for (int c = 1; c <= columns; ++c) cells.push_back(cell_of(p, c));
        keep->rows.push_back(std::move(cells));
      }
    }
  }
  // An error token after a complete result set still fails the whole call.
  if (collecting.data.server_error || collecting.data.library_error) return Unexpected(failure_of(collecting.data, p));
  return {};
}

Result<DBPROCESS*, MsSqlError> usable(MsSqlClient& client) {
  DBPROCESS* p = process_of(client);
  if (!p || dbdead(p)) return Unexpected(MsSqlError::io("the connection was closed"));
  return p;
}

Result<void, MsSqlError> send_batch(MsSqlClient& client, std::string_view sql, MsSqlRows* keep) {
  auto p = usable(client);
  if (!p) return Unexpected(std::move(p.error()));
  Collecting collecting;
  // The command buffer takes a C string; a text with a NUL cannot be sent whole.
  if (sql.find('\0') != std::string_view::npos)
    return Unexpected(MsSqlError(MsSqlErrorKind::Encoding, "the text holds a NUL character"));
  dbfreebuf(*p);
  if (dbcmd(*p, std::string(sql).c_str()) == FAIL) return Unexpected(failure_of(collecting.data, *p));
  if (dbsqlexec(*p) == FAIL) {
    auto error = failure_of(collecting.data, *p);
    dbcancel(*p);
    if (cancel_requested(*p)) return Unexpected(MsSqlError::cancelled());
    return Unexpected(std::move(error));
  }
  // A statement that ended after a Stop's attention reports the cancel, not its own end.
  auto read = read_results(*p, collecting, keep);
  if (cancel_requested(*p)) {
    if (keep) std::vector<std::vector<CellValue>>().swap(keep->rows);
    if (read || read.error().kind() != MsSqlErrorKind::AnswerTooLarge) return Unexpected(MsSqlError::cancelled());
  }
  return read;
}

}  // namespace

bool mssql_set_library_options(MsSqlLibraryOptions options) {
  Library& lib = library();
  std::lock_guard guard(lib.lock);
  if (lib.initialised) return false;
  lib.options = std::move(options);
  lib.options_set = true;
  return true;
}

std::string mssql_address(const MsSqlSettings& settings) {
  return fmt::format("{}:{}", settings.host == "." ? std::string("localhost") : settings.host,
                     settings.port.value_or(default_port));
}

Result<MsSqlClient, MsSqlError> mssql_connect_blocking(const MsSqlSettings& settings) {
  if (!settings.sql_login && !kerberos_ticket_present())
    return Unexpected(MsSqlError::unimplemented(
        "integrated login needs a Kerberos ticket on this system, and none was found (run kinit first)"));
  const std::string host = settings.host == "." ? std::string("localhost") : settings.host;
  const std::uint16_t port = settings.port.value_or(default_port);
  auto section = section_for(host, port);
  if (!section) return Unexpected(std::move(section.error()));
  // ENCRYPT_ON or ENCRYPT_REQ: the whole connection runs over TLS. ENCRYPT_OFF would leave
  // everything after the login in the clear, ENCRYPT_NOT_SUP everything.
  auto encryption = prelogin_encryption_answer(host, port);
  if (!encryption) return Unexpected(std::move(encryption.error()));
  if (*encryption != 0x01 && *encryption != 0x03) return Unexpected(MsSqlError(MsSqlErrorKind::Encryption, ""));

  Collecting collecting;
  collecting.data.section = *section;
  collecting.data.address = mssql_address(settings);
  LOGINREC* login = dblogin();
  if (!login) return Unexpected(failure_of(collecting.data, nullptr));
  if (settings.sql_login) {
    DBSETLUSER(login, settings.sql_login->user.c_str());
    DBSETLPWD(login, settings.sql_login->password.c_str());
  } else {
    DBSETLNETWORKAUTH(login, TRUE);
  }
  DBSETLAPP(login, settings.application_name.c_str());
  if (!settings.database.empty()) DBSETLDBNAME(login, settings.database.c_str());
  DBSETLCHARSET(login, "UTF-8");
  DBSETLVERSION(login, DBVERSION_74);
  DBSETLUTF16(login, TRUE);
  DBSETLREADONLY(login, settings.readonly_intent ? TRUE : FALSE);
  DBSETLENCRYPT(login, TRUE);
  DBPROCESS* process = tdsdbopen(login, section->c_str(), 0);
  dbloginfree(login);
  if (!process) return Unexpected(failure_of(collecting.data, nullptr));
  auto handle = std::make_unique<MsSqlClient::Handle>();
  handle->process = process;
  dbsetuserdata(process, reinterpret_cast<BYTE*>(handle.get()));
  dbsetinterrupt(process, check_interrupt, handle_interrupt);
  handle->stop->attach(dbiordesc(process));
  // Small requests go at once.
  const int on = 1;
  if (setsockopt(dbiordesc(process), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    return Unexpected(MsSqlError::io(std::strerror(errno)));
  return MsSqlClient(std::move(handle));
}

Result<MsSqlRows, MsSqlError> mssql_simple_query_blocking(MsSqlClient& client, std::string_view sql) {
  MsSqlRows out;
  const core::Stopwatch clock;
  auto done = send_batch(client, sql, &out);
  const auto elapsed_ms = clock.elapsed_ms();
  if (!done) return Unexpected(std::move(done.error()));
  out.duration_ms = elapsed_ms;
  return out;
}

Result<void, MsSqlError> mssql_batch_blocking(MsSqlClient& client, std::string_view sql) {
  return send_batch(client, sql, nullptr);
}

Result<void, MsSqlError> mssql_executesql_blocking(MsSqlClient& client, std::string_view sql) {
  auto p = usable(client);
  if (!p) return Unexpected(std::move(p.error()));
  Collecting collecting;
  std::string statement(sql);
  static const char empty[] = "";
  if (dbrpcinit(*p, "sp_executesql", 0) == FAIL ||
      dbrpcparam(*p, "@stmt", 0, tds_nvarchar, -1, static_cast<DBINT>(statement.size()),
                 reinterpret_cast<BYTE*>(statement.data())) == FAIL ||
      dbrpcparam(*p, "@params", 0, tds_nvarchar, -1, 0, reinterpret_cast<BYTE*>(const_cast<char*>(empty))) == FAIL ||
      dbrpcsend(*p) == FAIL || dbsqlok(*p) == FAIL) {
    auto error = failure_of(collecting.data, *p);
    dbcancel(*p);
    if (cancel_requested(*p)) return Unexpected(MsSqlError::cancelled());
    return Unexpected(std::move(error));
  }
  return read_results(*p, collecting, nullptr);
}

void MsSqlStop::shut_link() noexcept {
  // Under the lock the socket cannot close, so its number cannot pass to another file meanwhile.
  std::lock_guard hold(mutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void MsSqlStop::attach(int fd) noexcept {
  std::lock_guard hold(mutex_);
  fd_ = fd;
}

std::shared_ptr<MsSqlStop> mssql_stop_of(const MsSqlClient& client) { return client.handle() ? client.handle()->stop : nullptr; }

bool mssql_client_dead(const MsSqlClient& client) noexcept {
  return !client.handle() || !client.handle()->process || dbdead(client.handle()->process);
}

bool mssql_begins_create_schema(std::string_view sql) {
  static constexpr std::u32string_view wanted = U"CREATE SCHEMA";
  std::u32string upper;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(sql.size());
  // Upper-casing is context-free here, so the first code points decide the first characters.
  while (i < length && upper.size() < wanted.size()) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(sql.data()), i, length, c);
    if (c < 0) c = 0xFFFD;
    UChar source[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(source, n, c);
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t m = u_strToUpper(mapped, 8, source, n, "", &status);
    if (U_FAILURE(status)) return false;
    for (std::int32_t j = 0; j < m;) {
      UChar32 d = 0;
      U16_NEXT(mapped, j, m, d);
      upper.push_back(static_cast<char32_t>(d));
    }
  }
  return upper.size() >= wanted.size() && std::u32string_view(upper).substr(0, wanted.size()) == wanted;
}

}  // namespace tessalune::mssql
