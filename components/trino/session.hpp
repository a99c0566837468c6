#pragma once
// The session of a statement client: the protocol headers it sends with every request, and
// how the headers of a successful reply rewrite them.
//
// The map holds one value per name (names compared without regard to case). A reply value is
// read only when it is visible ASCII (every byte a tab or 32-126); a value the fold composes is
// stored only when it holds no control byte. Nothing here fails: what cannot be used is
// skipped.
//
// List headers (session properties, roles, prepared statements) hold entries joined by ","
// with no blanks, each "key=value" in the application/x-www-form-urlencoded form. An entry's
// key is the decoded key of its first form pair; an entry without a pair (empty, "&") has none.
//
// | reply header (after the prefix)  | session header          | change                         |
// |----------------------------------|-------------------------|--------------------------------|
// | Set-Catalog / Set-Schema         | Catalog / Schema        | first value, byte for byte     |
// | Set-Path (Trino)                 | Path                    | first value                    |
// | Set-Authorization-User (Trino)   | User, Original-User     | user replaced, old one kept    |
// | Reset-Authorization-User (Trino) | User, Original-*        | original user restored         |
// | Started-Transaction-Id           | Transaction-Id          | first value                    |
// | Clear-Transaction-Id             | Transaction-Id          | "NONE"                         |
// | Set-Original-Roles (Trino)       | Original-Roles          | values appended                |
// | Set-Session / Set-Role / Added-Prepare | Session / Role / Prepared-Statement | merged     |
// | Clear-Session                    | Session                 | keys removed (names trimmed)   |
// | Deallocated-Prepare              | Prepared-Statement      | keys removed (names decoded)   |
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"
#include "trino/family.hpp"

namespace tessalune::trino {

using SessionHeaders = http::Headers;

// Every byte a tab or in 32..126.
[[nodiscard]] bool is_visible_ascii(std::string_view value) noexcept;

// The first value under `name`, if any.
[[nodiscard]] std::optional<std::string_view> session_value(const SessionHeaders& session, std::string_view name);
// Makes `value` the only value of `name`.
void set_session_value(SessionHeaders& session, std::string_view name, std::string value);
// Removes every value of `name` and returns the first of them.
std::optional<std::string> take_session_value(SessionHeaders& session, std::string_view name);

// Folds the first form pair of each visible value into list header `target`: the newest value
// of a repeated key wins, replaced entries move to the end, pieces without a key are dropped.
void merge_session_header(SessionHeaders& session, std::string_view target, const std::vector<std::string_view>& values);
// Removes the entries of list header `target` whose key is one of `names`; pieces without a key
// stay. No entry left: the header goes.
void remove_session_keys(SessionHeaders& session, std::string_view target, const std::vector<std::string>& names);

// The names of a Clear-Session reply: visible values with blanks and tabs trimmed, not decoded.
[[nodiscard]] std::vector<std::string> clear_session_names(const std::vector<std::string_view>& values);
// The names of a Deallocated-Prepare reply: each visible value's decoded first key, or "".
[[nodiscard]] std::vector<std::string> deallocated_statement_names(const std::vector<std::string_view>& values);

// Applies the reply headers of a 2xx reply to the session, in the order of the table above.
void apply_session_headers(const HeaderFamily& family, SessionHeaders& session, const http::Headers& reply);

}  // namespace tessalune::trino
