#pragma once
// A connection's dashboard in the local store: one `dashboard` row per widget,
//
//   wid TEXT (UUID v4), cid TEXT, width, height, x, y INTEGER (u32 values), config TEXT
//
// where config is the text of write_widget_config. Positions and sizes carry no unit or bound
// beyond u32; nothing checks that cid names a saved connection. Each operation runs one
// statement on the store's connection (held exclusively while it runs) with every value bound
// as a parameter, and blocks on SQLite: command bodies run it on the blocking pool
// (app/client/blocking.hpp). An unknown wid changes nothing and is no error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/client/error.hpp"
#include "app/widget/config.hpp"
#include "core/result.hpp"

namespace tessalune::client {
class Client;
class Statement;
}  // namespace tessalune::client

namespace tessalune::widget {

// One entry of a dashboard's widget list.
struct WidgetItemResult {
  std::string wid;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  WidgetConfig config;
  // Why the stored row does not read, when it does not: its config is then the default one and
  // out-of-range sizes or positions are brought into range, for the page to show the widget as
  // broken; the row itself stays as stored.
  std::optional<std::string> broken;
  bool operator==(const WidgetItemResult&) const = default;
};
// Written as {"wid":..,"width":..,"height":..,"x":..,"y":..,"config":{..},"broken":null|".."}.
const json::Kind& json_kind(const WidgetItemResult*);

// Stores a new widget and gives its wid. A config that cannot be written fails with
// DeserializeJson (the writer's message) and stores nothing.
[[nodiscard]] Result<std::string, client::LocalDataError> create_widget(client::Client& client, std::string_view cid,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t x, std::uint32_t y,
                                                                        const WidgetConfig& config);

// Every widget of the connection, nearest to the origin first (x² + y² ascending; ties in the
// engine's order). A row whose config does not read, or whose size or position is not a u32
// integer, is listed as broken with the reader's reason (the default config, the value brought
// into range); the row stays as it is. Only a row whose wid is not text, which no command could
// name, fails the whole list with Deserialize.
[[nodiscard]] Result<std::vector<WidgetItemResult>, client::LocalDataError> widget_list(client::Client& client,
                                                                                        std::string_view cid);

[[nodiscard]] Result<void, client::LocalDataError> update_widget_position(client::Client& client, std::string_view wid,
                                                                          std::uint32_t x, std::uint32_t y);
[[nodiscard]] Result<void, client::LocalDataError> update_widget_size(client::Client& client, std::string_view wid,
                                                                      std::uint32_t width, std::uint32_t height);
// Replaces the whole config. A config that cannot be written fails with DeserializeJson and
// leaves the stored one in place.
[[nodiscard]] Result<void, client::LocalDataError> update_widget_config(client::Client& client, std::string_view wid,
                                                                        const WidgetConfig& config);
[[nodiscard]] Result<void, client::LocalDataError> delete_widget(client::Client& client, std::string_view wid);

// Reads the `config` column (at `column` of the statement's current row). Text is read as
// stored JSON text; any other value fails with "invalid type: {found}, expected a string",
// found being "integer `n`", "floating point `f`", "sequence" (a blob) or "Option value" (NULL).
[[nodiscard]] Result<WidgetConfig, json::ReadError> read_widget_config(const client::Statement& statement, int column);

// The widget list's answer: a JSON array of
//   {"wid":..,"width":..,"height":..,"x":..,"y":..,"config":{..}}
// with each config as a nested object. Fails with DeserializeJson when a config cannot be written.
[[nodiscard]] Result<std::string, client::LocalDataError> write_widget_list(std::span<const WidgetItemResult> items);

}  // namespace tessalune::widget
