/*
 * Implements the walking operations twice: over JSON text by consuming bytes through a cursor, and
 * over parsed trees by moving a pointer. A reader calls next() for the head of a value, then loops
 * over next_key() and enter_value(), or over next_element(), until has comes back false. The
 * iterator carries what must survive nested reads: in text the comma and closing flags, in trees
 * the container node and index. In text, consuming a closing bracket goes with one leave() to
 * balance the enter() made at its opening. For both forms, enum names end up in match_name().
 */
#include "json/sources.hpp"

#include "json/descriptor.hpp"

namespace tessalune::json {

bool Source::fail_type(const Token& t, std::string_view expected) { return fail(msg::invalid_type(found_text(t), expected)); }

// Compares exact bytes in list order, so the first equal entry decides. On failure variant is left
// as it was.
bool match_name(Source& src, const EnumDesc& e, std::string_view name, std::size_t& variant) {
  for (const auto& entry : e.accepted) {
    if (entry.name == name) {
      variant = entry.variant;
      return true;
    }
  }
  // A negative fallback means that the enum has no catch-all; otherwise an unknown name is
  // accepted as that variant.
  if (e.fallback >= 0) {
    variant = static_cast<std::size_t>(e.fallback);
    return true;
  }
  return src.fail(msg::unknown_variant(name, e.accepted_names));
}

namespace detail {

// ---- JSON text -------------------------------------------------------------------------

bool TextSource::begin_object(ObjectIter& it) {
  if (!cur_.enter()) return false;
  cur_.bump();  // '{'
  it = ObjectIter{};
  return true;
}

// Runs with the comma already consumed, so a closing brace here is a trailing comma and not an
// empty object.
bool TextSource::key_after_comma(bool& has, std::string_view& key) {
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_object);
  if (cur_.peek() == '}') return cur_.syntax_here(Syntax::trailing_comma);
  if (cur_.peek() != '"') return cur_.syntax_here(Syntax::key_must_be_string);
  has = true;
  return cur_.parse_string(key);
}

bool TextSource::next_key(ObjectIter& it, bool& has, std::string_view& key) {
  has = false;
  if (it.ended) return true;
  // settle() has already taken the comma, so asking for another here would refuse {"a":1,"b":2} at
  // the second name.
  if (it.comma_taken) {
    it.comma_taken = false;
    return key_after_comma(has, key);
  }
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_object);
  const char c = cur_.peek();
  if (c == '}') {
    cur_.bump();
    cur_.leave();
    it.ended = true;
    return true;
  }
  if (it.first) {
    it.first = false;
    if (c != '"') return cur_.syntax_here(Syntax::key_must_be_string);
    has = true;
    return cur_.parse_string(key);
  }
  if (c != ',') return cur_.syntax_here(Syntax::expected_comma_or_brace);
  cur_.bump();
  return key_after_comma(has, key);
}

bool TextSource::enter_value(ObjectIter&) {
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_object);
  if (cur_.peek() != ':') return cur_.syntax_here(Syntax::expected_colon);
  cur_.bump();
  return true;
}

// Whatever it takes is noted in the iterator for next_key(): a comma sets comma_taken, a brace
// sets ended.
bool TextSource::settle(ObjectIter& it) {
  it.first = false;
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_object);
  const char c = cur_.peek();
  if (c == ',') {
    cur_.bump();
    it.comma_taken = true;
    return true;
  }
  if (c == '}') {
    cur_.bump();
    cur_.leave();
    it.ended = true;
    return true;
  }
  return cur_.syntax_here(Syntax::expected_comma_or_brace);
}

bool TextSource::begin_array(ArrayIter& it) {
  if (!cur_.enter()) return false;
  cur_.bump();  // '['
  it = ArrayIter{};
  return true;
}

// Leaves the cursor on the first byte of the element, ready for next(). Input that ends after "[1"
// lacks the rest of the list, while input that ends after "[1," lacks a value, hence the two
// end-of-input errors.
bool TextSource::next_element(ArrayIter& it, bool& has) {
  has = false;
  if (it.ended) return true;
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_list);
  const char c = cur_.peek();
  if (c == ']') {
    cur_.bump();
    cur_.leave();
    it.ended = true;
    return true;
  }
  if (it.first) {
    it.first = false;
    has = true;
    return true;
  }
  if (c != ',') return cur_.syntax_here(Syntax::expected_comma_or_bracket);
  cur_.bump();
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_value);
  if (cur_.peek() == ']') return cur_.syntax_here(Syntax::trailing_comma);
  has = true;
  return true;
}

bool TextSource::end_array(ArrayIter& it, std::size_t) {
  // next_element() may have consumed the bracket already; a second leave() would upset the depth
  // count.
  if (it.ended) return true;
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_list);
  const char c = cur_.peek();
  if (c == ']') {
    cur_.bump();
    cur_.leave();
    it.ended = true;
    return true;
  }
  if (it.first) return cur_.syntax_here(Syntax::trailing_characters);
  if (c != ',') return cur_.syntax_here(Syntax::expected_comma_or_bracket);
  // The comma is taken first so that the error points at the surplus element: in [1,2,3] read for
  // two elements it lands on the 3.
  cur_.bump();
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_value);
  if (cur_.peek() == ']') return cur_.syntax_here(Syntax::trailing_comma);
  return cur_.syntax_here(Syntax::trailing_characters);
}

bool TextSource::buffer_value(Value& storage, const Value*& out) {
  // Unsorted, because sorting drops repeated names and a later read of the content must still be
  // able to refuse them. The result points at storage, which must outlive its use.
  if (!cur_.parse_tree(storage, false)) return false;
  out = &storage;
  return true;
}

// The name rule of JSON text: a string, or {"name": null} closed by the brace; anything else
// is the syntax error "expected value".
bool TextSource::read_name(const Token& head, const EnumDesc& e, std::size_t& variant) {
  if (head.type == Type::string) return match_name(*this, e, head.s, variant);
  if (head.type != Type::object) return cur_.syntax_at(Syntax::expected_value, cur_.token_start());
  if (!cur_.enter()) return false;
  cur_.bump();  // '{'
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_value);
  if (cur_.peek() == '}') return cur_.syntax_here(Syntax::expected_value);
  Token key;
  if (!cur_.scalar(key)) return false;
  if (key.type != Type::string) return fail_type(key, msg::variant_identifier);
  // The name is matched before the next scalar() call, which may overwrite the buffer that key.s
  // views.
  if (!match_name(*this, e, key.s, variant)) return false;
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_object);
  if (cur_.peek() != ':') return cur_.syntax_here(Syntax::expected_colon);
  cur_.bump();
  Token value;
  if (!cur_.scalar(value)) return false;
  if (value.type != Type::null) return fail_type(value, msg::unit);
  cur_.skip_ws();
  if (cur_.at_end()) return cur_.syntax_eof(Syntax::eof_object);
  if (cur_.peek() != '}') return cur_.syntax_here(Syntax::expected_value);
  cur_.bump();
  cur_.leave();
  return true;
}

// ---- trees: value trees and buffered content ---------------------------------------------

bool TreeSource::next(Token& t) {
  // Nothing is consumed: the pointer moves only in enter_value() and next_element(), so a repeated
  // call gives the same token.
  const Value& v = *cur_;
  t.type = v.type();
  switch (t.type) {
    case Type::boolean: t.b = v.as_bool(); break;
    case Type::u64: t.u = v.as_u64(); break;
    case Type::i64: t.i = v.as_i64(); break;
    case Type::f64: t.d = v.as_f64(); break;
    case Type::string: t.s = v.as_string(); break;
    default: break;
  }
  return true;
}

bool TreeSource::begin_object(ObjectIter& it) {
  it = ObjectIter{};
  // The container is remembered because reading a member moves cur_ into the child and nothing
  // moves it back.
  it.node = cur_;
  return true;
}

bool TreeSource::next_key(ObjectIter& it, bool& has, std::string_view& key) {
  const auto& obj = it.node->as_object();
  has = it.index < obj.size();
  // The index stays put until enter_value(), so the key and the value come from the same member.
  if (has) key = obj[it.index].key;
  return true;
}

bool TreeSource::enter_value(ObjectIter& it) {
  cur_ = &it.node->as_object()[it.index].value;
  ++it.index;
  return true;
}

bool TreeSource::begin_array(ArrayIter& it) {
  it = ArrayIter{};
  it.node = cur_;
  return true;
}

bool TreeSource::next_element(ArrayIter& it, bool& has) {
  const auto& arr = it.node->as_array();
  has = it.index < arr.size();
  if (has)
    cur_ = &arr[it.index++];
  else
    it.ended = true;
  return true;
}

bool TreeSource::end_array(ArrayIter& it, std::size_t count) {
  // Compares sizes instead of looking for a next element: three elements against a count of two
  // fail with length 3, the full length and not the surplus.
  const std::size_t len = it.node->as_array().size();
  if (len <= count) return true;
  if (form() == Form::value) return fail(msg::invalid_length(len, msg::fewer_elements));
  return fail(msg::invalid_length(len, msg::elements_in_sequence(count)));
}

bool TreeSource::read_name(const Token& head, const EnumDesc& e, std::size_t& variant) {
  if (head.type == Type::string) return match_name(*this, e, head.s, variant);
  if (head.type != Type::object) return fail_type(head, msg::string_or_map);
  const auto& obj = cur_->as_object();
  if (obj.size() != 1) return fail(msg::invalid_value("map", msg::single_key_map));
  if (!match_name(*this, e, obj[0].key, variant)) return false;
  const Value& inner = obj[0].value;
  if (inner.is_null()) return true;
  // Buffered content also takes an empty object as the unit value.
  if (form() == Form::content && inner.type() == Type::object && inner.as_object().empty()) return true;
  return fail(msg::invalid_type(found_text(inner), msg::unit));
}

}  // namespace detail
}  // namespace tessalune::json
