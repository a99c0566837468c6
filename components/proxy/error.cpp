#include "proxy/error.hpp"

#include <fmt/format.h>

namespace tessalune::proxy {

std::string ProxyError::display() const {
  switch (kind_) {
    case ProxyErrorKind::Io: return fmt::format("Proxy IO error: {}", text_);
    case ProxyErrorKind::Ssh: return fmt::format("SSH proxy error: {}", text_);
    case ProxyErrorKind::SshKeys: return fmt::format("SSH proxy key error: {}", text_);
    case ProxyErrorKind::SshAgent: return fmt::format("SSH Agent auth error: {}", text_);
    case ProxyErrorKind::AuthenticateFail: return "SSH proxy error: Authenticate failed";
  }
  return {};
}

}  // namespace tessalune::proxy
