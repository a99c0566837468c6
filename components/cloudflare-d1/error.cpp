/*
 * Makes a D1Error out of an HTTP failure and renders each kind as its display text.
 */
#include "cloudflare-d1/error.hpp"

#include "http/error.hpp"

namespace tessalune::cloudflare_d1 {

D1Error D1Error::http(const http::HttpError& error) { return {D1ErrorKind::Http, http::describe_request_failure(error)}; }

std::string D1Error::display() const {
  switch (kind_) {
    case D1ErrorKind::Http: return "HTTP: " + text_;
    case D1ErrorKind::Url: return "URL error: " + text_ + "\n'" + url_ + "'";
    // Leaves the switch for the return below, so the function ends in a text.
    case D1ErrorKind::Message: break;
    case D1ErrorKind::AnswerTooLarge: return text_;
  }
  return "Response: " + text_;
}

}  // namespace tessalune::cloudflare_d1
