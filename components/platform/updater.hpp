#pragma once
// The shell's "updater" facility: the pages check for a newer release, then download, verify
// and install it. Both shells answer "plugin:updater|{operation}" through `Updater::call`.
//
// | operation            | arguments | answer                                                    |
// |----------------------|-----------|-----------------------------------------------------------|
// | check                | none      | null (no update) or {version, currentVersion, date, body} |
// | download_and_install | none      | null once the update found by the latest check is in place |
//
// The release manifest is fetched from the update origin at
// "/release/{{target}}/{{arch}}/{{current_version}}" (target "linux", arch the processor's, e.g.
// "x86_64"). The server answers 204 when there is no update, or 200 with a JSON manifest:
//
//   { "version": "0.2.0",               newer than the running version, or there is no update
//     "url": "https://.../tessalune",   the package: the program's new executable
//     "signature": "<base64>",          base64 of the package's minisign signature text
//     "notes": "...", "pub_date": "..." optional: shown to the user as body and date }
//
// Only https addresses are used, for the manifest and the package. A package is accepted only
// when its signature verifies with the update public key; installing writes it over the
// running program's executable file (through a temporary file in the same folder, so a failure
// leaves the old program whole). The running process goes on with the old program until a
// page restarts it through the "process" facility. Where the executable's folder is not
// writable by the user (a system-wide installation), installing fails with the system's
// reason and the system's package manager has to update the program.
//
// During a download the calling window receives the event "updater://download" with the
// payloads {"event":"Started","data":{"contentLength":null}}, then
// {"event":"Progress","data":{"chunkLength":N}} (at most about ten a second; the lengths add up
// to the package's size) and {"event":"Finished"} once the whole package arrived.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "platform/command.hpp"

namespace tessalune::platform {

inline constexpr std::string_view update_manifest_path = "/release/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view update_progress_event = "updater://download";
// Manifests are a few hundred bytes; a larger answer is no manifest.
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;
// The program is some tens of megabytes; a larger package is refused before it fills memory.
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
  std::string origin;          // "https://updates.example.org"; empty: updates are not set up
  std::string public_key;      // base64 of the minisign public key text (152 characters)
  std::string extra_root_pem;  // trusted roots for the update server beside the system's
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  // The executable file an update replaces; none: this shell does not install updates.
  std::optional<std::filesystem::path> install_path;
};

// The build's settings (TESSALUNE_UPDATE_ORIGIN and TESSALUNE_UPDATE_PUBKEY given to CMake),
// each replaced by the environment variable of the same name when that is set; the variable
// TESSALUNE_UPDATE_CA_FILE names a PEM file of further trusted roots (a private update server).
// Fails when that file cannot be read.
Result<UpdaterSettings, std::string> updater_settings(std::optional<std::filesystem::path> install_path);

// The processor architecture as the manifest address names it ("x86_64", "aarch64", ...).
std::string_view update_arch() noexcept;

// Compares dotted versions ("1.2.10" > "1.2.9"; a pre-release "1.2.0-beta" < "1.2.0");
// negative, zero or positive; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

// Receives the JSON payload of each progress event.
using ProgressSink = std::function<void(std::string payload_json)>;

class Updater {
 public:
  // HTTP work runs on `executor`.
  Updater(boost::asio::any_io_executor executor, UpdaterSettings settings);

  // The newer release the update server offers, or nothing.
  Task<Result<std::optional<UpdateInfo>, std::string>> check();
  // Downloads the package, verifies its signature and writes it over the install path.
  Task<Result<void, std::string>> download_and_install(UpdateInfo update, ProgressSink progress);

  // Answers one "plugin:updater|{operation}" call; nothing for an operation it does not have.
  // download_and_install installs the update found by the latest check.
  Task<std::optional<Reply>> call(std::string operation, ProgressSink progress);

  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  Task<Result<std::string, std::string>> download(std::string url, ProgressSink progress);

  boost::asio::any_io_executor executor_;
  UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<UpdateInfo> found_;  // by the latest check
};

}  // namespace tessalune::platform
