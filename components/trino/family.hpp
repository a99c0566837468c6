#pragma once
// The two header families of the statement protocol. Trino and Presto coordinators speak the
// same protocol; they differ only in the prefix of their session headers, in which reply
// headers they send, in the headers a fresh client starts with and in how the program asks
// for the server's version. Everything in this component takes a family and runs one code path.
//
// | family | prefix      | reply headers only it sends                            | fresh session entry          |
// |--------|-------------|--------------------------------------------------------|------------------------------|
// | Trino  | "X-Trino-"  | Set-Path, Set/Reset-Authorization-User, Set-Original-Roles | none                     |
// | Presto | "X-Presto-" | none                                                   | "offset_clause_enabled=true" |
#include <cstdint>
#include <string>
#include <string_view>

namespace tessalune::trino {

enum class FamilyId : std::uint8_t { Trino, Presto };

struct HeaderFamily {
  FamilyId id;
  std::string_view product;  // "Trino" or "Presto", as connection errors name the kind
  std::string_view prefix;   // of every session and reply header
  // Path, authorization-user and original-roles headers exist in this family.
  bool switches_users;
  // The X-...-Session value a fresh client starts with; empty: no such header.
  std::string_view initial_session;
  // The statement of the connection test; its first cell is the version text.
  std::string_view version_statement;

  // The family's header called `suffix`: name(trino_family, "Set-Catalog") is
  // "X-Trino-Set-Catalog".
  [[nodiscard]] std::string name(std::string_view suffix) const;
};

inline constexpr HeaderFamily trino_family{
    FamilyId::Trino, "Trino", "X-Trino-", true, "", "SELECT concat('Trino version: ', version())"};
inline constexpr HeaderFamily presto_family{FamilyId::Presto,
                                            "Presto",
                                            "X-Presto-",
                                            false,
                                            "offset_clause_enabled=true",
                                            "SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1"};

}  // namespace tessalune::trino
