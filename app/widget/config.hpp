#pragma once
// The configuration of one dashboard widget, and its one JSON form.
//
// The same form travels in three places: the `config` column of the store's `dashboard` table
// (JSON text), the "config" argument of the widget commands (a JSON value) and the "config"
// member of every entry that the widget list answers. Every member of every record is required;
// unknown keys are skipped when read and not kept, so a rewrite drops them.
//
// | record              | members, in declaration (= written = array-form) order                 |
// |---------------------|------------------------------------------------------------------------|
// | WidgetConfig        | name text, source text, interval u32, options WidgetOptions            |
// | WidgetOptions       | {"type": "table"|"composed"|"pie", "config": the kind's record}        |
// | TableConfig         | (none): written {}, read from any object or []                         |
// | ComposedChartConfig | axis Axis, layout ChartLayout, categoryDataKey text, bars, lines, areas |
// | PieChartConfig      | nameKey text, dataKey text, startColorIndex u16                        |
// | Axis                | x AxisOptions, y AxisOptions                                           |
// | AxisOptions         | hidden bool                                                            |
// | BarItem             | dataKey text, barSize u32, fill text                                   |
// | LineItem            | dataKey text, stroke text, type CurveType                              |
// | AreaItem            | dataKey text, fill text, type CurveType                                |
//
// CurveType ("bump", "linear", "monotone", "step", "stepBefore", "stepAfter") and ChartLayout
// ("horizontal", "vertical") are written as the bare name. Names and keys are exact, case
// included. The reading rules and error texts are the JSON component's (json/record.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::widget {

// How a line or an area runs between its points.
enum class CurveType : std::uint8_t { bump, linear, monotone, step, stepBefore, stepAfter };
// Which way a composed chart's category axis runs.
enum class ChartLayout : std::uint8_t { horizontal, vertical };

struct AxisOptions {
  bool hidden = false;
  bool operator==(const AxisOptions&) const = default;
};

struct Axis {
  AxisOptions x;
  AxisOptions y;
  bool operator==(const Axis&) const = default;
};

// One bar series: the result column it draws, the bars' thickness and their fill colour.
struct BarItem {
  std::string data_key;
  std::uint32_t bar_size = 0;
  std::string fill;
  bool operator==(const BarItem&) const = default;
};

struct LineItem {
  std::string data_key;
  std::string stroke;
  CurveType type = CurveType::bump;
  bool operator==(const LineItem&) const = default;
};

struct AreaItem {
  std::string data_key;
  std::string fill;
  CurveType type = CurveType::bump;
  bool operator==(const AreaItem&) const = default;
};

struct TableConfig {
  bool operator==(const TableConfig&) const = default;
};

// Bars, lines and areas over one category axis.
struct ComposedChartConfig {
  Axis axis;
  ChartLayout layout = ChartLayout::horizontal;
  std::string category_data_key;  // empty: the chart picks the category column
  std::vector<BarItem> bars;
  std::vector<LineItem> lines;
  std::vector<AreaItem> areas;
  bool operator==(const ComposedChartConfig&) const = default;
};

struct PieChartConfig {
  std::string name_key;  // the column that names the slices
  std::string data_key;  // the column that sizes them
  std::uint16_t start_color_index = 0;
  bool operator==(const PieChartConfig&) const = default;
};

// The widget's kind with that kind's record; the alternatives follow the kind numbers 0, 1, 2.
using WidgetOptions = std::variant<TableConfig, ComposedChartConfig, PieChartConfig>;

struct WidgetConfig {
  std::string name;
  std::string source;          // the SQL text whose result the widget shows
  std::uint32_t interval = 0;  // refresh period in seconds; 0: no automatic refresh
  WidgetOptions options;       // default: a table
  bool operator==(const WidgetConfig&) const = default;
};

// JSON kinds, found by the JSON component through argument-dependent lookup.
const json::Kind& json_kind(const CurveType*);
const json::Kind& json_kind(const ChartLayout*);
const json::Kind& json_kind(const AxisOptions*);
const json::Kind& json_kind(const Axis*);
const json::Kind& json_kind(const BarItem*);
const json::Kind& json_kind(const LineItem*);
const json::Kind& json_kind(const AreaItem*);
const json::Kind& json_kind(const TableConfig*);
const json::Kind& json_kind(const ComposedChartConfig*);
const json::Kind& json_kind(const PieChartConfig*);
const json::Kind& json_kind(const WidgetOptions*);
const json::Kind& json_kind(const WidgetConfig*);

// Appends the compact JSON text of `config` to `out`: members in declaration order, "type"
// before "config", no whitespace. Fails, leaving `out` as it was, when a text member is not
// valid UTF-8: such text would be stored as JSON that no reader takes back, and the widget
// would silently lose its configuration.
[[nodiscard]] Result<void, std::string> write_widget_config(const WidgetConfig& config, std::string& out);
// Whether write_widget_config takes `config`: fails with its message when a text is not valid UTF-8.
[[nodiscard]] Result<void, std::string> check_widget_config(const WidgetConfig& config);
// The text of write_widget_config in a buffer of its own: the value bound to the `config` column.
[[nodiscard]] Result<std::string, std::string> widget_config_to_json(const WidgetConfig& config);

// The three input forms. Each gives the whole configuration or the first error.
// JSON text (a stored config): only whitespace may follow the value; messages carry the position.
[[nodiscard]] Result<WidgetConfig, json::ReadError> read_widget_config_text(std::string_view text);
// A JSON value (a command argument): objects in ascending key order, so an object-form
// WidgetOptions always meets "config" before "type" and reads it from the buffered form.
[[nodiscard]] Result<WidgetConfig, json::ReadError> read_widget_config_value(const json::Value& value);
// Buffered content (members in the order met, repeated keys kept).
[[nodiscard]] Result<WidgetConfig, json::ReadError> read_widget_config_content(const json::Content& content);

}  // namespace tessalune::widget
