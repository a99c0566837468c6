#include "trino/family.hpp"

#include "database/error.hpp"

namespace tessalune::trino {

std::string HeaderFamily::name(std::string_view suffix) const {
  std::string out(prefix);
  out += suffix;
  return out;
}

database::DatabaseError family_error(const HeaderFamily& family, database::TrinoError error) {
  if (family.id == FamilyId::Presto) return database::DatabaseError::presto(std::move(error));
  return database::DatabaseError::trino(std::move(error));
}

}  // namespace tessalune::trino
