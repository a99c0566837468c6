#pragma once
// The real redis-server of this test binary, started once for all its tests: ACL users
// "reader" (read commands only) and "admin" (everything), both with passwords; and a second,
// TLS-only server started on first use.
#include "testsupport/servers.hpp"

namespace tessalune::redis::test {

inline constexpr const char* admin_password = "admin-secret";
inline constexpr const char* reader_password = "reader-secret";

const testsupport::RedisServer& plain_server();
const testsupport::RedisServer& tls_server();

}  // namespace tessalune::redis::test
