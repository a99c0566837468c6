#pragma once
// Bodies of the commands behind the SSH proxy's host-key panel of the connection form: what the
// process's known-host store holds for an SSH host and port, trusting the new key a server
// presented after the user compared fingerprints, and forgetting a record.
//
// | command             | arguments                  | answer                                            |
// |---------------------|----------------------------|---------------------------------------------------|
// | ssh_host_key        | host, port                 | {recorded, refused}, each null or {algorithm, fingerprint} |
// | trust_ssh_host_key  | host, port, fingerprint    | null; fails unless the refused key has that fingerprint |
// | forget_ssh_host_key | host, port                 | null                                              |
//
// The host is the SSH server's host as written in the connection's settings, the port the one
// connected to (22 when the settings give none).
#include "app/invocation.hpp"

namespace tessalune::app::commands {

Task<Answer> ssh_host_key(Invocation in);
Task<Answer> trust_ssh_host_key(Invocation in);
Task<Answer> forget_ssh_host_key(Invocation in);

}  // namespace tessalune::app::commands
