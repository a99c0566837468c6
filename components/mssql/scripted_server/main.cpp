// The catalogue SQL Server (catalogue.hpp) as a program, for the page tests:
//   tessalune-mssql-scripted-server --user U --password P [--certificate CERT.pem --key KEY.pem]
// accepts the one SQL login U / P, serves TLS with the given identity (a self-signed one for
// localhost and 127.0.0.1 without), prints its port on one line once it accepts connections,
// then one line per request it answers (a JSON object: the login's database, the text, and the
// number of the error it was answered with, or null), and
// serves until killed.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "mssql/scripted_server/catalogue.hpp"

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The number of the error the answer carries, or null: an ERROR token (0xAA) comes first in
// every refusal the catalogue server sends.
std::string refusal(const tessalune::mssql::testing::Answer& answer) {
  const auto& t = answer.tokens;
  if (t.size() < 8 || t[0] != 0xAA) return "null";
  return std::to_string(static_cast<std::int32_t>(t[3] | (t[4] << 8) | (t[5] << 16) | (static_cast<std::uint32_t>(t[6]) << 24)));
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string user, password, certificate, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--user")
      user = argv[i + 1];
    else if (flag == "--password")
      password = argv[i + 1];
    else if (flag == "--certificate")
      certificate = argv[i + 1];
    else if (flag == "--key")
      key = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (user.empty() || certificate.empty() != key.empty()) {
    std::fprintf(stderr, "usage: tessalune-mssql-scripted-server --user U --password P [--certificate CERT.pem --key KEY.pem]\n");
    return 2;
  }
  using namespace tessalune::mssql::testing;
  Script script = catalogue_script(user, password);
  if (!certificate.empty()) script.identity = tessalune::httptest::TlsIdentity{file_text(certificate), file_text(key)};
  static std::mutex output;
  script.answer = [answer_of = script.answer](const RequestRecord& request) {
    Answer answer = answer_of(request);
    std::lock_guard hold(output);
    std::printf("{\"database\":%s,\"text\":%s,\"error\":%s}\n", json_string(request.database).c_str(),
                json_string(request.text).c_str(), refusal(answer).c_str());
    std::fflush(stdout);
    return answer;
  };

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ScriptedMsSql server(std::move(script));
  {
    std::lock_guard hold(output);
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
  }
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
