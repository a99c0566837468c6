// The widget configuration's records declared once as tables; the JSON component's generic
// readers and writer walk them, so every input form follows the same rules and messages.
#include "app/widget/config.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "json/declare.hpp"
#include "json/record.hpp"

namespace tessalune::widget {

using json::field;
using json::Presence;

// The pointer parameter serves only to pick the overload and is not read. The static is built on
// the first call, and later calls return the same kind.
const json::Kind& json_kind(const CurveType*) {
  // The names stand in the order of the enumerators, from bump at 0 to stepAfter at 5. No numbers
  // are given here, so a new enumerator needs its name at the matching place.
  static const json::EnumKind k(
      json::named_enum<CurveType>("CurveType", {"bump", "linear", "monotone", "step", "stepBefore", "stepAfter"}));
  return k.kind();
}

const json::Kind& json_kind(const ChartLayout*) {
  // As with the curve types, the order of the names follows the enum: horizontal is 0, vertical is
  // 1.
  static const json::EnumKind k(json::named_enum<ChartLayout>("ChartLayout", {"horizontal", "vertical"}));
  return k.kind();
}

const json::Kind& json_kind(const AxisOptions*) {
  // The JSON key is a string apart from the member pointer, so renaming the C++ member leaves
  // stored configurations readable, while changing the key does not.
  static const json::RecordKind k("AxisOptions",
                                  {field<&AxisOptions::hidden>("hidden", Presence::required, "whether the axis is hidden")});
  return k.kind();
}

const json::Kind& json_kind(const Axis*) {
  // Both members have the same type, so the compiler would not notice the keys being exchanged;
  // stored charts would then read back with their axes swapped.
  static const json::RecordKind k("Axis", {field<&Axis::x>("x", Presence::required, "the category axis"),
                                           field<&Axis::y>("y", Presence::required, "the value axis")});
  return k.kind();
}

const json::Kind& json_kind(const BarItem*) {
  using R = BarItem;
  // The order of the entries is also the order of the array form: ["sales",20,"red"] gives
  // data_key "sales", bar_size 20 and fill "red". Reordering them changes how such arrays are
  // read.
  static const json::RecordKind k("BarItem", {field<&R::data_key>("dataKey", Presence::required, "result column the bars draw"),
                                              field<&R::bar_size>("barSize", Presence::required, "thickness of the bars"),
                                              field<&R::fill>("fill", Presence::required, "fill colour as the pages write it")});
  return k.kind();
}

const json::Kind& json_kind(const LineItem*) {
  using R = LineItem;
  // The type member is a CurveType, so its text must be one of the names declared for that enum
  // above.
  static const json::RecordKind k("LineItem", {field<&R::data_key>("dataKey", Presence::required, "result column the line draws"),
                                               field<&R::stroke>("stroke", Presence::required, "line colour"),
                                               field<&R::type>("type", Presence::required, "how the line runs between points")});
  return k.kind();
}

const json::Kind& json_kind(const AreaItem*) {
  using R = AreaItem;
  // In array form an area looks just like a line: ["sales","red","step"] fits both. Only the list
  // it stands in, "areas" or "lines", tells them apart.
  static const json::RecordKind k("AreaItem", {field<&R::data_key>("dataKey", Presence::required, "result column the area draws"),
                                               field<&R::fill>("fill", Presence::required, "fill colour"),
                                               field<&R::type>("type", Presence::required, "how the edge runs between points")});
  return k.kind();
}

const json::Kind& json_kind(const TableConfig*) {
  // A record without members still needs a kind, because the "table" variant of WidgetOptions
  // carries it as its config.
  static const json::RecordKind k("TableConfig", {});
  return k.kind();
}

const json::Kind& json_kind(const ComposedChartConfig*) {
  using R = ComposedChartConfig;
  // The three series lists are required even when the chart has no such series: an empty one is
  // given as [], not left out.
  static const json::RecordKind k(
      "ComposedChartConfig",
      {field<&R::axis>("axis", Presence::required, "the two axes"),
       field<&R::layout>("layout", Presence::required, "orientation of the chart"),
       field<&R::category_data_key>("categoryDataKey", Presence::required, "result column of the categories"),
       field<&R::bars>("bars", Presence::required, "bar series in drawing order"),
       field<&R::lines>("lines", Presence::required, "line series"),
       field<&R::areas>("areas", Presence::required, "area series")});
  return k.kind();
}

const json::Kind& json_kind(const PieChartConfig*) {
  using R = PieChartConfig;
  // nameKey and dataKey are both texts, so exchanging these two entries would make array-form
  // input read without an error but with the columns in each other's role.
  static const json::RecordKind k(
      "PieChartConfig", {field<&R::name_key>("nameKey", Presence::required, "result column naming the slices"),
                         field<&R::data_key>("dataKey", Presence::required, "result column sizing the slices"),
                         field<&R::start_color_index>("startColorIndex", Presence::required, "first colour of the slices")});
  return k.kind();
}

const json::Kind& json_kind(const WidgetOptions*) {
  // Every kind carries its record, the table's empty one included, so "config" is never optional.
  static const json::EnumKind k(
      json::tagged_enum<WidgetOptions>("WidgetOptions", "type", "config",
                                       {json::newtype_variant("table", "Table"), json::newtype_variant("composed", "Composed"),
                                        json::newtype_variant("pie", "Pie")}));
  return k.kind();
}

const json::Kind& json_kind(const WidgetConfig*) {
  using R = WidgetConfig;
  // A default-constructed config is written as
  // {"name":"","source":"","interval":0,"options":{"type":"table","config":{}}}.
  static const json::RecordKind k("WidgetConfig",
                                  {field<&R::name>("name", Presence::required, "the widget's title"),
                                   field<&R::source>("source", Presence::required, "SQL text the widget shows"),
                                   field<&R::interval>("interval", Presence::required, "refresh period in seconds"),
                                   field<&R::options>("options", Presence::required, "kind and chart settings")});
  return k.kind();
}

namespace {

// The JSON writer copies text bytes as they are; only valid UTF-8 makes JSON text that reads back.
Result<void, std::string> check_text(std::string_view key, std::string_view text) {
  auto valid = core::validate_utf8(text);
  // The message names the JSON key but not the series, so a bad "dataKey" may come from any bar,
  // line or area.
  if (!valid) return Unexpected(fmt::format("text of `{}` is not valid UTF-8: {}", key, valid.error().display()));
  return {};
}

// Stops at the first bad text, going through the members in written order. Axis, layout and curve
// types are left out because they hold no free text. A text member added to one of these records
// needs a check here as well, or its bytes reach the writer unchecked.
Result<void, std::string> check_texts(const ComposedChartConfig& c) {
  if (auto r = check_text("categoryDataKey", c.category_data_key); !r) return r;
  for (const auto& bar : c.bars) {
    if (auto r = check_text("dataKey", bar.data_key); !r) return r;
    if (auto r = check_text("fill", bar.fill); !r) return r;
  }
  for (const auto& line : c.lines) {
    if (auto r = check_text("dataKey", line.data_key); !r) return r;
    if (auto r = check_text("stroke", line.stroke); !r) return r;
  }
  for (const auto& area : c.areas) {
    if (auto r = check_text("dataKey", area.data_key); !r) return r;
    if (auto r = check_text("fill", area.fill); !r) return r;
  }
  return {};
}

Result<void, std::string> check_texts(const WidgetConfig& config) {
  if (auto r = check_text("name", config.name); !r) return r;
  if (auto r = check_text("source", config.source); !r) return r;
  // get_if gives null when the variant holds another kind, so at most one of these branches runs.
  if (const auto* composed = std::get_if<ComposedChartConfig>(&config.options)) return check_texts(*composed);
  if (const auto* pie = std::get_if<PieChartConfig>(&config.options)) {
    if (auto r = check_text("nameKey", pie->name_key); !r) return r;
    return check_text("dataKey", pie->data_key);
  }
  // Reached for a table, whose record has no text of its own.
  return {};
}

}  // namespace

Result<void, std::string> check_widget_config(const WidgetConfig& config) { return check_texts(config); }

Result<void, std::string> write_widget_config(const WidgetConfig& config, std::string& out) {
  // The check must come before the write: json::write appends straight to `out` and its call gives
  // no result to test, so this is the point where a failure can still leave `out` untouched.
  if (auto checked = check_texts(config); !checked) return checked;
  // The kind describes the object behind the pointer, so both must name the same type,
  // WidgetConfig.
  json::write(out, json::kind_of<WidgetConfig>(), &config);
  return {};
}

Result<std::string, std::string> widget_config_to_json(const WidgetConfig& config) {
  std::string out;
  // With empty texts and interval 0 a table widget takes 75 bytes, which leaves 53 for the name,
  // the SQL and more digits before the string has to grow.
  out.reserve(128);  // a table widget's text fits; charts grow it
  // The error is rewrapped because the two results differ in their value type, void and
  // std::string. A partly built text is not returned.
  if (auto written = write_widget_config(config, out); !written) return Unexpected(std::move(written.error()));
  return out;
}

// This reader and the two below differ only in their input. The template argument leads each to
// the WidgetConfig table above, so a member added there is read in all three forms. They fail with
// a json::ReadError, not with the plain message text of the writing functions.
Result<WidgetConfig, json::ReadError> read_widget_config_text(std::string_view text) {
  return json::from_text<WidgetConfig>(text);
}

Result<WidgetConfig, json::ReadError> read_widget_config_value(const json::Value& value) {
  return json::from_value<WidgetConfig>(value);
}

Result<WidgetConfig, json::ReadError> read_widget_config_content(const json::Content& content) {
  return json::from_content<WidgetConfig>(content);
}

}  // namespace tessalune::widget
