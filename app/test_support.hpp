#pragma once
// Test helpers: a temporary configuration folder and a display-less shell around it, and what
// the system's own programs answer about the machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_app.hpp"

namespace tessalune::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/ts-shell-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What `command` writes to its standard output (a shell command line of the test's own).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The machine's host name as the `hostname` program tells it.
inline std::string system_host_name() {
  std::string name = command_output("hostname");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// The font families as fontconfig's own lister tells them, one name per family (the one for
// `language`, else an English one, else the first), sorted by their bytes.
inline std::vector<std::string> system_font_families(std::string_view language) {
  // One line per family: name, tab, language, tab, for each of its names.
  const std::string listed =
      command_output("fc-list --format '%{[]family,familylang{%{family}\\t%{familylang}\\t}}\\n' : family familylang");
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < listed.size()) {
    const std::size_t end = std::min(listed.find('\n', at), listed.size());
    std::vector<std::string> fields;
    for (std::size_t f = at; f < end;) {
      const std::size_t tab = std::min(listed.find('\t', f), end);
      fields.emplace_back(listed, f, tab - f);
      f = tab + 1;
    }
    at = end + 1;
    std::string first, english, mine;
    for (std::size_t k = 0; k + 1 < fields.size(); k += 2) {
      const std::string& name = fields[k];
      const std::string& lang = fields[k + 1];
      if (k == 0) first = name;
      if (english.empty() && (lang == "en" || lang.starts_with("en-") || lang.starts_with("en_"))) english = name;
      if (mine.empty() && !language.empty() && (lang == language || lang.starts_with(std::string(language) + "-"))) mine = name;
    }
    const std::string& chosen = !mine.empty() ? mine : !english.empty() ? english : first;
    if (!chosen.empty()) names.push_back(chosen);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessalune::testing
