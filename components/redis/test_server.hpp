#pragma once
// The real redis-server of this test binary, started once for all its tests on first use:
// ACL users "reader" (read commands only) and "admin" (everything), both with passwords; plain
// connections on port(), TLS ones on tls_port().
#include "testsupport/servers.hpp"

namespace tessalune::redis::testing {

inline constexpr const char* admin_password = "admin-secret";
inline constexpr const char* reader_password = "reader-secret";

const testsupport::RedisServer& server();

}  // namespace tessalune::redis::testing
