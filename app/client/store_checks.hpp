#pragma once
// Checks of the store file and of its sealing key, made before anything is written into it.
//
// A damaged file is refused when the store opens rather than written into. The sealing key is
// checked against a key check kept in the table "sealing_check" (one row: a fixed text sealed
// under the key, see crypto.hpp): a key that does not open it fits none of the store, and
// every operation that needs the key is refused with a text that says what to do, so rows
// sealed under two keys never mix. A store written before the check existed gains it the
// first time a key opens one of its saved connections (or, for a store without any, the
// first time a key is used); a key that opens none of them is refused the same way. One row
// that does not open under the right key is still only left out of the list.
#include "app/client/crypto.hpp"
#include "app/client/error.hpp"
#include "app/client/sqlite.hpp"
#include "core/result.hpp"

namespace tessalune::client {

// The engine's quick check of every page of the file: Database "The local store file is
// damaged (...)" when it finds a fault.
[[nodiscard]] Result<void, LocalDataError> check_store_intact(Connection& connection);

// Whether `key` is the store's sealing key, writing the key check when the store has none yet
// and the key fits. A key that fits none of the store is Crypto, and nothing is written.
[[nodiscard]] Result<void, LocalDataError> confirm_sealing_key(Connection& connection, const SealingKey& key);

// The refusal's text.
inline constexpr const char* foreign_key_text =
    "The sealing key does not fit this store: its saved connections were sealed with another key, so none of them can "
    "be opened and nothing new is saved. Set TESSALUNE_SEALING_KEY (or the keyring's Tessalune connection sealing key) "
    "back to the key they were sealed with and restart; to start over without them, move data.db out of the "
    "configuration folder";

}  // namespace tessalune::client
