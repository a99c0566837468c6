// The generic readers and the writer that every declared type shares. Each reader works on the
// Source primitives, so one body serves JSON text, value trees and buffered content.
#include "json/record.hpp"

#include <cstdlib>
#include <cstdio>
#include <limits>

#include "json/sources.hpp"
#include "json/writer.hpp"

namespace tessalune::json {
namespace {

using detail::TextSource;
using detail::TreeSource;

// The detail pointer is untyped, so the cast holds only because RecordKind and EnumKind pair each
// reader and writer with its own descriptor type.
const RecordDesc& record_of(const Kind& k) { return *static_cast<const RecordDesc*>(k.detail); }
const EnumDesc& enum_of(const Kind& k) { return *static_cast<const EnumDesc*>(k.detail); }

// The source must already stand at the value, through enter_value in an object or next_element in
// an array. The first token is taken here and handed on, because a kind's reader chooses its path
// from that token and does not fetch it itself.
bool read_field(Source& src, const FieldDesc& f, void* record) {
  Token head;
  if (!src.next(head)) return false;
  return f.kind->read(src, *f.kind, f.access(record), head);
}

// Object form: members in the order the form gives, duplicates refused before their value is
// read, unknown members skipped, then missing members reported in declaration order.
bool read_object_fields(Source& src, const RecordDesc& desc, void* out) {
  ObjectIter it;
  if (!src.begin_object(it)) return false;
  // Bit i stands for field i. The mask has 64 bits, which is why the constructors below cap the
  // number of fields.
  std::uint64_t seen = 0;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!src.next_key(it, has, key)) return false;
    if (!has) break;
    std::size_t i = 0;
    while (i < desc.fields.size() && desc.fields[i].key != key) ++i;
    // Unknown members leave no mark in the mask, so they may repeat freely. Their value must still
    // be skipped, or the next key would be looked for in the middle of it.
    if (i == desc.fields.size()) {
      if (!src.enter_value(it) || !src.skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((seen & bit) != 0) return src.fail(msg::duplicate_field(desc.fields[i].key));
    seen |= bit;
    if (!src.enter_value(it) || !read_field(src, desc.fields[i], out)) return false;
  }
  // Only required fields are reported. A missing field of another presence keeps whatever the
  // object already held, so the caller's initial state supplies its default.
  for (std::size_t i = 0; i < desc.fields.size(); ++i) {
    const auto& f = desc.fields[i];
    if ((seen & (std::uint64_t{1} << i)) == 0 && f.presence == Presence::required) return src.fail(msg::missing_field(f.key));
  }
  return true;
}

// Array form: element i is field i; a short array may leave out defaulted fields only.
bool read_array_fields(Source& src, const RecordDesc& desc, void* out) {
  ArrayIter it;
  if (!src.begin_array(it)) return false;
  const std::size_t n = desc.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    bool has = false;
    if (!src.next_element(it, has)) return false;
    if (!has) {
      // The loop goes on instead of stopping, so a required field after a defaulted one is still
      // caught. With field 1 defaulted and field 2 required, a one-element array fails with length
      // 2, the index of the field that is missing.
      if (desc.fields[i].presence == Presence::defaulted) continue;
      return src.fail(msg::invalid_length(i, msg::struct_with(desc.name, n)));
    }
    if (!read_field(src, desc.fields[i], out)) return false;
  }
  return src.end_array(it, n);
}

// The head token only tells which form follows. The container itself is opened afterwards by
// begin_object or begin_array in the chosen reader.
bool read_record(Source& src, const Kind& self, void* out, const Token& head) {
  const RecordDesc& desc = record_of(self);
  if (head.type == Type::object) return read_object_fields(src, desc, out);
  if (head.type == Type::array) return read_array_fields(src, desc, out);
  return src.fail_type(head, self.expecting);
}

// Every field is written, in declaration order, whatever its presence. The accessor takes a
// mutable pointer, hence the cast, but the field's writer gets it as const again. It works from a
// descriptor and not a Kind, so write_tagged can use it for variant fields too.
void write_fields(Writer& w, const RecordDesc& desc, const void* in) {
  w.begin_object();
  for (const auto& f : desc.fields) {
    w.key(f.key);
    f.kind->write(w, *f.kind, f.access(const_cast<void*>(in)));
  }
  w.end_object();
}

void write_record(Writer& w, const Kind& self, const void* in) { write_fields(w, record_of(self), in); }

// ---- enums -------------------------------------------------------------------------------

bool read_named(Source& src, const Kind& self, void* out, const Token& head) {
  const EnumDesc& e = enum_of(self);
  std::size_t variant = 0;
  if (!src.read_name(head, e, variant)) return false;
  // The variant is put in place only after the name is resolved, so an unknown name leaves the
  // output untouched.
  e.emplace(out, variant);
  return true;
}

// Writes the variant's own name. When several accepted names lead to one variant, reading any of
// them and writing back gives this one.
void write_named(Writer& w, const Kind& self, const void* in) {
  const EnumDesc& e = enum_of(self);
  w.string(e.variants[e.index(in)].name);
}

// The first element of the array form: a string name; buffered content also takes the index.
bool read_variant_identifier(Source& src, const EnumDesc& e, const Token& head, std::size_t& variant) {
  if (head.type == Type::string) return match_name(src, e, head.s, variant);
  if (head.type == Type::u64 && src.form() == Form::content) {
    // With three variants the indexes 0 to 2 pass and 3 is refused. The check must come before the
    // narrowing and before the index is used on the variants.
    if (head.u >= e.variants.size()) return src.fail(msg::invalid_value(found_text(head), msg::variant_index(e.variants.size())));
    variant = static_cast<std::size_t>(head.u);
    return true;
  }
  // A number in JSON text or in a value tree also ends here, since an index is taken from buffered
  // content alone.
  return src.fail_type(head, msg::variant_identifier);
}

bool read_payload(Source& src, const EnumDesc& e, std::size_t variant, void* out, const Token& head) {
  const VariantDesc& v = e.variants[variant];
  // The variant is switched before the payload is checked, so after a failure the output may hold
  // a new, half-read variant. Callers must discard the object when a read fails.
  void* payload = e.emplace(out, variant);
  switch (v.payload) {
    case Payload::unit:
      // A unit variant given with content accepts null and nothing else. Leaving the content out
      // is handled by read_tagged_object.
      if (head.type == Type::null) return true;
      return src.fail_type(head, msg::unit_variant(e.name, v.declared));
    case Payload::newtype: return v.inner->read(src, *v.inner, payload, head);
    case Payload::fields:
      if (head.type != Type::object) return src.fail_type(head, msg::struct_variant(e.name, v.declared));
      return read_object_fields(src, v.fields, payload);
  }
  return false;
}

// Reads a payload that was kept back because its tag had not been seen. A second source walks the
// buffered tree, starting from the outer source's position so that its errors carry one. Its error
// is then handed to the outer source, because that is the one the entry points ask.
bool read_buffered_payload(Source& src, const EnumDesc& e, std::size_t variant, void* out, const Value& buffered) {
  std::uint32_t line = 0, column = 0;
  src.origin(line, column);
  TreeSource content(buffered, Form::content, line, column);
  Token head;
  if (!content.next(head) || !read_payload(content, e, variant, out, head)) return src.adopt(content.error());
  return true;
}

// Members may come in either order. With the tag first, the content is read straight into its
// variant. With the content first, it is buffered until the tag names the variant, then read from
// the buffer. Other members are skipped, and a repeated tag or content is refused.
bool read_tagged_object(Source& src, const EnumDesc& e, void* out) {
  ObjectIter it;
  if (!src.begin_object(it)) return false;
  bool have_tag = false;
  bool have_content = false;
  std::size_t variant = 0;
  // Declared outside the loop because the buffered value may live in it and is needed when a later
  // member turns out to be the tag.
  Value storage;
  // Non-null only while content is waiting for its tag.
  const Value* buffered = nullptr;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!src.next_key(it, has, key)) return false;
    if (!has) break;
    if (key == e.tag_key) {
      if (have_tag) return src.fail(msg::duplicate_field(e.tag_key));
      Token head;
      if (!src.enter_value(it) || !src.next(head) || !src.read_name(head, e, variant)) return false;
      have_tag = true;
      if (buffered != nullptr) {
        // Content came first: read it now, with the position reached after the tag's value.
        if (!src.settle(it) || !read_buffered_payload(src, e, variant, out, *buffered)) return false;
        buffered = nullptr;
      }
    } else if (key == e.content_key) {
      if (have_content) return src.fail(msg::duplicate_field(e.content_key));
      if (!src.enter_value(it)) return false;
      have_content = true;
      // The variant is known here, so nothing needs to be buffered.
      if (have_tag) {
        Token head;
        if (!src.next(head) || !read_payload(src, e, variant, out, head)) return false;
      } else if (!src.buffer_value(storage, buffered)) {
        return false;
      }
    } else if (!src.enter_value(it) || !src.skip_value()) {
      return false;
    }
  }
  // Checked before the content, so an empty object reports the missing tag. Content that was
  // buffered without a tag ever coming is dropped unread.
  if (!have_tag) return src.fail(msg::missing_field(e.tag_key));
  if (!have_content) {
    // Only a unit variant may go without content. As read_payload did not run in that case, the
    // variant still has to be put in place.
    if (e.variants[variant].payload != Payload::unit) return src.fail(msg::missing_field(e.content_key));
    e.emplace(out, variant);
  }
  return true;
}

// The array form is a pair of variant and payload, with no shortcut for unit variants: a lone name
// fails with length 1, and the name followed by null is accepted. The order is fixed, so no
// buffering is needed.
bool read_tagged_array(Source& src, const Kind& self, void* out) {
  const EnumDesc& e = enum_of(self);
  ArrayIter it;
  if (!src.begin_array(it)) return false;
  bool has = false;
  if (!src.next_element(it, has)) return false;
  if (!has) return src.fail(msg::invalid_length(0, self.expecting));
  Token head;
  std::size_t variant = 0;
  if (!src.next(head) || !read_variant_identifier(src, e, head, variant)) return false;
  if (!src.next_element(it, has)) return false;
  if (!has) return src.fail(msg::invalid_length(1, self.expecting));
  if (!src.next(head) || !read_payload(src, e, variant, out, head)) return false;
  return src.end_array(it, 2);
}

bool read_tagged(Source& src, const Kind& self, void* out, const Token& head) {
  if (head.type == Type::object) return read_tagged_object(src, enum_of(self), out);
  if (head.type == Type::array) return read_tagged_array(src, self, out);
  return src.fail_type(head, self.expecting);
}

// The tag goes first, so reading the output back never has to buffer the content. A unit variant
// gets no content member at all, which the object reader accepts.
void write_tagged(Writer& w, const Kind& self, const void* in) {
  const EnumDesc& e = enum_of(self);
  const std::size_t i = e.index(in);
  const VariantDesc& v = e.variants[i];
  w.begin_object();
  w.key(e.tag_key);
  w.string(v.name);
  if (v.payload != Payload::unit) {
    w.key(e.content_key);
    const void* payload = e.get(in, i);
    if (v.payload == Payload::newtype)
      v.inner->write(w, *v.inner, payload);
    else
      write_fields(w, v.fields, payload);
  }
  w.end_object();
}

// ---- scalars -----------------------------------------------------------------------------

bool read_string(Source& src, const Kind& self, void* out, const Token& head) {
  if (head.type != Type::string) return src.fail_type(head, self.expecting);
  // The token holds only a view of the text, so the characters are copied into the caller's
  // string.
  static_cast<std::string*>(out)->assign(head.s);
  return true;
}
void write_string(Writer& w, const Kind&, const void* in) { w.string(*static_cast<const std::string*>(in)); }

bool read_bool(Source& src, const Kind& self, void* out, const Token& head) {
  if (head.type != Type::boolean) return src.fail_type(head, self.expecting);
  *static_cast<bool*>(out) = head.b;
  return true;
}
void write_bool(Writer& w, const Kind&, const void* in) { w.boolean(*static_cast<const bool*>(in)); }

template <class T>
bool read_int(Source& src, const Kind& self, void* out, const Token& head) {
  if (head.type == Type::u64) {
    // The limit is widened to 64 bits before comparing, so the number is not cut down first. For
    // i8 the limit is 127: 127 passes and 200 is refused. For u64 the check can never fail.
    if (head.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return src.fail(msg::invalid_value(found_text(head), self.expecting));
    *static_cast<T*>(out) = static_cast<T>(head.u);
    return true;
  }
  if (head.type == Type::i64) {
    // An i64 token stands for a negative number, as non-negative ones come as u64, so no unsigned
    // type can hold it.
    if constexpr (std::is_unsigned_v<T>) {
      return src.fail(msg::invalid_value(found_text(head), self.expecting));
    } else {
      // Only the lower bound is tested, which relies on that same split between u64 and i64. For
      // i8, -128 passes and -129 is refused.
      if (head.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return src.fail(msg::invalid_value(found_text(head), self.expecting));
      *static_cast<T*>(out) = static_cast<T>(head.i);
      return true;
    }
  }
  // Floating-point tokens end here even when whole: 2e3 is classed as f64 and does not read as an
  // integer.
  return src.fail_type(head, self.expecting);
}
template <class T>
void write_int(Writer& w, const Kind&, const void* in) {
  if constexpr (std::is_unsigned_v<T>)
    w.u64(*static_cast<const T*>(in));
  else
    w.i64(*static_cast<const T*>(in));
}

// Integers are accepted for a float field, so 3 reads as 3.0. Large ones round to what the type
// can hold: 16777217 becomes 16777216 in a float.
template <class T>
bool read_float(Source& src, const Kind& self, void* out, const Token& head) {
  switch (head.type) {
    case Type::u64: *static_cast<T*>(out) = static_cast<T>(head.u); return true;
    case Type::i64: *static_cast<T*>(out) = static_cast<T>(head.i); return true;
    case Type::f64: *static_cast<T*>(out) = static_cast<T>(head.d); return true;
    default: return src.fail_type(head, self.expecting);
  }
}
void write_f32(Writer& w, const Kind&, const void* in) { w.f32(*static_cast<const float*>(in)); }
void write_f64(Writer& w, const Kind&, const void* in) { w.f64(*static_cast<const double*>(in)); }

// Scalars are complete in the head token. An array or object must be gathered from the source
// first.
bool read_any(Source& src, const Kind&, void* out, const Token& head) {
  auto& v = *static_cast<Value*>(out);
  switch (head.type) {
    case Type::null: v = Value(); return true;
    case Type::boolean: v = Value(head.b); return true;
    case Type::u64: v = Value(head.u); return true;
    case Type::i64: v = Value(head.i); return true;
    case Type::f64: v = Value(head.d); return true;
    case Type::string: v = Value(head.s); return true;
    default: break;
  }
  const Value* tree = nullptr;
  if (!src.buffer_value(v, tree)) return false;
  // The source may fill v itself or point to a tree it already has. In the second case the tree is
  // copied, so the result does not depend on the source.
  if (tree != &v) v = *tree;
  // Buffered content can hold members in text order and repeated. After this the result has the
  // sorted, unique form of a value tree.
  normalize(v);
  return true;
}
void write_any(Writer& w, const Kind&, const void* in) { w.value(*static_cast<const Value*>(in)); }

}  // namespace

// ---- containers ----------------------------------------------------------------------------

namespace detail {

// Null empties the optional, and anything else creates the inner value first and reads into it.
// Null is settled at the outermost level, so for an optional inside an optional it never reaches
// the inner one.
bool read_optional(Source& src, const Kind& self, void* out, const Token& head) {
  const auto& d = *static_cast<const OptionalDetail*>(self.detail);
  if (head.type == Type::null) {
    d.reset(out);
    return true;
  }
  return d.inner->read(src, *d.inner, d.emplace(out), head);
}
void write_optional(Writer& w, const Kind& self, const void* in) {
  const auto& d = *static_cast<const OptionalDetail*>(self.detail);
  // A null pointer from get means the optional is empty.
  if (const void* p = d.get(in))
    d.inner->write(w, *d.inner, p);
  else
    w.null();
}

// Each element is added first and then read in place through the address append returns. The list
// is not cleared here, so the caller should pass an empty one. An empty array succeeds without
// adding anything.
bool read_list(Source& src, const Kind& self, void* out, const Token& head) {
  const auto& d = *static_cast<const ListDetail*>(self.detail);
  if (head.type != Type::array) return src.fail_type(head, self.expecting);
  ArrayIter it;
  if (!src.begin_array(it)) return false;
  for (;;) {
    bool has = false;
    if (!src.next_element(it, has)) return false;
    if (!has) return true;
    Token elem;
    if (!src.next(elem) || !d.inner->read(src, *d.inner, d.append(out), elem)) return false;
  }
}
void write_list(Writer& w, const Kind& self, const void* in) {
  const auto& d = *static_cast<const ListDetail*>(self.detail);
  w.begin_array();
  for (std::size_t i = 0, n = d.size(in); i < n; ++i) d.inner->write(w, *d.inner, d.at(in, i));
  w.end_array();
}

// Unlike the record reader, this keeps no track of repeated keys; what a repeat does is up to the
// descriptor's insert.
bool read_map(Source& src, const Kind& self, void* out, const Token& head) {
  const auto& d = *static_cast<const MapDetail*>(self.detail);
  if (head.type != Type::object) return src.fail_type(head, self.expecting);
  ObjectIter it;
  if (!src.begin_object(it)) return false;
  // Kept outside the loop so its storage can be reused from one key to the next.
  std::string key_copy;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!src.next_key(it, has, key)) return false;
    if (!has) return true;
    key_copy.assign(key);  // the view does not outlive the value's own strings
    Token elem;
    if (!src.enter_value(it) || !src.next(elem) || !d.inner->read(src, *d.inner, d.insert(out, key_copy), elem)) return false;
  }
}
void write_map(Writer& w, const Kind& self, const void* in) {
  const auto& d = *static_cast<const MapDetail*>(self.detail);
  // The callback captures nothing and gets its state through an untyped pointer, so the writer and
  // the inner kind travel in this struct. It lives on the stack and is valid only during the call
  // to each.
  struct Ctx {
    Writer* w;
    const Kind* inner;
  } ctx{&w, d.inner};
  w.begin_object();
  d.each(in, &ctx, [](void* c, std::string_view key, const void* value) {
    auto* x = static_cast<Ctx*>(c);
    x->w->key(key);
    x->inner->write(*x->w, *x->inner, value);
  });
  w.end_object();
}

}  // namespace detail

// ---- declared kinds ------------------------------------------------------------------------

RecordKind::RecordKind(std::string_view name, std::vector<FieldDesc> fields)
    : desc_{name, std::move(fields)}, expecting_(msg::struct_of(name)) {
  // Fields beyond the limit could not be tracked in the read mask, so such a declaration ends the
  // program when it is constructed, before any input is read.
  if (desc_.fields.size() > max_fields) {
    std::fprintf(stderr, "record %.*s declares more than %zu fields\n", static_cast<int>(name.size()), name.data(), max_fields);
    std::abort();
  }
  // The kind points at desc_ inside this object, so it is valid only while the object stays alive
  // at the same address.
  kind_ = Kind{&read_record, &write_record, expecting_, &desc_};
}

EnumKind::EnumKind(EnumDesc desc) : desc_(std::move(desc)) {
  // Without an explicit list, every variant is accepted under its own name, mapped to its index. A
  // declared list replaces these names entirely, so it must repeat those that should still be
  // read.
  if (desc_.accepted.empty())
    for (std::size_t i = 0; i < desc_.variants.size(); ++i) desc_.accepted.push_back({desc_.variants[i].name, i});
  // Runs after the default fill, so the fallback names are included.
  for (const auto& a : desc_.accepted) desc_.accepted_names.push_back(a.name);
  for (const auto& v : desc_.variants) {
    // Variant fields go through the same object reader as records, so the same mask limit applies.
    if (v.fields.fields.size() > max_fields) std::abort();
  }
  // An empty tag key selects the plain form, where the whole enum is one name. Otherwise the
  // tagged object or array form is used. In both branches expecting_ is set first because kind_ is
  // built from it.
  if (desc_.tag_key.empty()) {
    expecting_ = std::string(msg::string_or_map);
    kind_ = Kind{&read_named, &write_named, expecting_, &desc_};
  } else {
    expecting_ = msg::tagged_enum(desc_.name);
    kind_ = Kind{&read_tagged, &write_tagged, expecting_, &desc_};
  }
}

// This and the functions below build their kind on first use. It is therefore ready even for
// descriptors set up during static initialization, and it keeps one address until the program
// ends. The detail pointer is null because the scalar readers and writers do not use it.
const Kind& string_kind() {
  static const Kind k{&read_string, &write_string, "a string", nullptr};
  return k;
}
const Kind& bool_kind() {
  static const Kind k{&read_bool, &write_bool, "a boolean", nullptr};
  return k;
}
const Kind& u8_kind() {
  static const Kind k{&read_int<std::uint8_t>, &write_int<std::uint8_t>, "u8", nullptr};
  return k;
}
const Kind& u16_kind() {
  static const Kind k{&read_int<std::uint16_t>, &write_int<std::uint16_t>, "u16", nullptr};
  return k;
}
const Kind& u32_kind() {
  static const Kind k{&read_int<std::uint32_t>, &write_int<std::uint32_t>, "u32", nullptr};
  return k;
}
const Kind& u64_kind() {
  static const Kind k{&read_int<std::uint64_t>, &write_int<std::uint64_t>, "u64", nullptr};
  return k;
}
// Shares its reader and writer with u64; the difference is the type name given in error messages.
const Kind& usize_kind() {
  static const Kind k{&read_int<std::uint64_t>, &write_int<std::uint64_t>, "usize", nullptr};
  return k;
}
const Kind& i8_kind() {
  static const Kind k{&read_int<std::int8_t>, &write_int<std::int8_t>, "i8", nullptr};
  return k;
}
const Kind& i16_kind() {
  static const Kind k{&read_int<std::int16_t>, &write_int<std::int16_t>, "i16", nullptr};
  return k;
}
const Kind& i32_kind() {
  static const Kind k{&read_int<std::int32_t>, &write_int<std::int32_t>, "i32", nullptr};
  return k;
}
const Kind& i64_kind() {
  static const Kind k{&read_int<std::int64_t>, &write_int<std::int64_t>, "i64", nullptr};
  return k;
}
// Has its own writer so that the value reaches the Writer as a float, without being widened to
// double first.
const Kind& f32_kind() {
  static const Kind k{&read_float<float>, &write_f32, "f32", nullptr};
  return k;
}
const Kind& f64_kind() {
  static const Kind k{&read_float<double>, &write_f64, "f64", nullptr};
  return k;
}
const Kind& value_kind() {
  static const Kind k{&read_any, &write_any, "any valid JSON value", nullptr};
  return k;
}

// ---- entry points --------------------------------------------------------------------------

bool read(Source& src, const Kind& kind, void* out) {
  // Takes the head token on behalf of the kind's reader, so this must be called with the source
  // standing before a value whose token has not been taken yet.
  Token head;
  if (!src.next(head)) return false;
  return kind.read(src, kind, out, head);
}

Result<void, ReadError> read_text(std::string_view text, const Kind& kind, void* out) {
  TextSource src(text);
  // The check for trailing text runs only after a successful read, so the first error is the one
  // returned. Without it, "1 2" would read as 1.
  if (!read(src, kind, out) || !src.finish()) return Unexpected<ReadError>(src.error());
  return {};
}

Result<void, ReadError> read_value(const Value& value, const Kind& kind, void* out) {
  // A tree has a single root and nothing can follow it, so there is no finish step as there is for
  // text.
  TreeSource src(value, Form::value);
  if (!read(src, kind, out)) return Unexpected<ReadError>(src.error());
  return {};
}

Result<void, ReadError> read_content(const Content& content, const Kind& kind, void* out) {
  // The content form matters beyond positions: it is the one in which a variant in array form may
  // be given by its index.
  TreeSource src(content, Form::content);
  if (!read(src, kind, out)) return Unexpected<ReadError>(src.error());
  return {};
}

void write(Writer& w, const Kind& kind, const void* in) { kind.write(w, kind, in); }

void write(std::string& out, const Kind& kind, const void* in) {
  // A new Writer for each call starts with no open container, so the output is one complete value
  // added after whatever the string already holds.
  Writer w(out);
  kind.write(w, kind, in);
}

}  // namespace tessalune::json
