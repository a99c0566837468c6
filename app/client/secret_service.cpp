/*
 * Reads, files and removes secrets through blocking libsecret calls. Each of the three operations
 * builds an Item, which pairs a schema with an attribute table, makes its call and turns a failure
 * into an error value through take_error. Storing a password adds a second pass that deletes
 * matching items filed under another schema name. Bytes that were looked up leave in a
 * SecretBytes, which wipes its buffer when destroyed or assigned over.
 */
#include "app/client/secret_service.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>

namespace tessalune::client {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The vector's move assignment would release the old secret unwiped, so it is overwritten
    // first.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

namespace {

// Items are found by these values, so changing one leaves those already filed under it unfound.
constexpr const char* service_name = "Tessalune";
constexpr const char* application_id = "app.tessalune.desktop";
constexpr const char* sealing_purpose = "connection-sealing-key";

const SecretSchema* password_schema() {
  // Matched on the attributes alone: the entry for a key is the same whoever filed it.
  static const SecretSchema schema = {
      "app.tessalune.desktop.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

const SecretSchema* sealing_schema() {
  // SECRET_SCHEMA_NONE makes the schema name part of the match, unlike the password schema.
  static const SecretSchema schema = {
      "app.tessalune.desktop.SealingKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct HashTableFree {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

// Lives on the heap and is not moved once built: the table holds a pointer into user, and moving a
// short string can move its characters.
struct Item {
  const SecretSchema* schema;
  Attributes attributes;
  std::string user;  // owned copy the table points into
};

std::unique_ptr<Item> make_item(SecretKind kind, std::string_view user) {
  auto item = std::make_unique<Item>();
  item->user = std::string(user);
  // Made without destroy functions, so dropping the table frees neither the literals nor user's
  // characters.
  item->attributes.reset(g_hash_table_new(g_str_hash, g_str_equal));
  GHashTable* table = item->attributes.get();
  if (kind == SecretKind::Password) {
    item->schema = password_schema();
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service_name));
    g_hash_table_insert(table, const_cast<char*>("user"), item->user.data());
  } else {
    item->schema = sealing_schema();
    g_hash_table_insert(table, const_cast<char*>("application"), const_cast<char*>(application_id));
    g_hash_table_insert(table, const_cast<char*>("purpose"), const_cast<char*>(sealing_purpose));
  }
  return item;
}

// Frees the error, so the caller must not use the pointer afterwards. Null is accepted because
// secret_store also comes here when only the return value tells of failure.
SecretServiceError take_error(GError* error) {
  SecretServiceError out;
  if (error == nullptr) {
    out.message = "unknown failure";
    return out;
  }
  // D-Bus and transport failures mean no service answered; errors of libsecret's own domain
  // come from a service that was reached.
  out.unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  out.message = error->message ? error->message : "unknown failure";
  g_error_free(error);
  return out;
}

// The service replaces an item only when every attribute, the schema name included, is equal.
// An entry another program filed under the same service and user is the same entry to us, so
// once ours is stored the others go; otherwise a later lookup could find the stale one.
Result<void, SecretServiceError> remove_foreign_twins(const Item& item) {
  GError* error = nullptr;
  // SECRET_SEARCH_ALL is needed to get every match rather than just one. The item just stored can
  // be among them, hence the name test below.
  GList* found = secret_service_search_sync(nullptr, item.schema, item.attributes.get(), SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) return Unexpected(take_error(error));
  Result<void, SecretServiceError> result;
  for (GList* at = found; at != nullptr; at = at->next) {
    auto* secret_item = static_cast<SecretItem*>(at->data);
    gchar* schema_name = secret_item_get_schema_name(secret_item);
    const bool ours = schema_name != nullptr && std::string_view(schema_name) == item.schema->name;
    g_free(schema_name);
    // After one failed delete the rest are left alone, so the freed error pointer is not handed to
    // libsecret again.
    if (ours || !result) continue;
    if (!secret_item_delete_sync(secret_item, nullptr, &error)) result = Unexpected(take_error(error));
  }
  g_list_free_full(found, g_object_unref);
  return result;
}

}  // namespace

// Three outcomes stay apart: an error, no item (an empty optional), and an item, whose secret may
// have zero bytes.
Result<std::optional<SecretBytes>, SecretServiceError> secret_lookup(SecretKind kind, std::string_view user) {
  auto item = make_item(kind, user);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(item->schema, item->attributes.get(), nullptr, &error);
  if (error != nullptr) {
    if (value) secret_value_unref(value);
    return Unexpected(take_error(error));
  }
  if (value == nullptr) return std::optional<SecretBytes>();
  gsize length = 0;
  // data belongs to value, so it is copied before the unref. The length decides, since a binary
  // secret may hold NUL bytes.
  const gchar* data = secret_value_get(value, &length);
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data),
                                  reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);  // libsecret wipes its own copy
  return std::optional<SecretBytes>(SecretBytes(std::move(bytes)));
}

Result<void, SecretServiceError> secret_store(SecretKind kind, std::string_view user, std::string_view label,
                                              std::string_view secret) {
  auto item = make_item(kind, user);
  const std::string label_text(label);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(item->schema, item->attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                             label_text.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!stored || error != nullptr) return Unexpected(take_error(error));
  // The sealing schema matches on its name, so it needs no such pass. An error here comes after
  // the new password is already stored.
  if (kind == SecretKind::Password) return remove_foreign_twins(*item);
  return {};
}

Result<bool, SecretServiceError> secret_clear(SecretKind kind, std::string_view user) {
  auto item = make_item(kind, user);
  GError* error = nullptr;
  const gboolean removed = secret_password_clearv_sync(item->schema, item->attributes.get(), nullptr, &error);
  if (error != nullptr) return Unexpected(take_error(error));
  // False without an error means that nothing matched.
  return removed != FALSE;
}

}  // namespace tessalune::client
