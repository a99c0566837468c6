#include "cloudflare-d1/error.hpp"

#include "http/error.hpp"

namespace tessalune::cloudflare_d1 {

D1Error D1Error::http(const http::HttpError& error) { return {D1ErrorKind::Http, http::describe_request_failure(error), {}}; }

std::string D1Error::display() const {
  switch (kind) {
    case D1ErrorKind::Http: return "HTTP: " + text;
    case D1ErrorKind::Url: return "URL error: " + text + "\n'" + url + "'";
    case D1ErrorKind::Message: break;
    case D1ErrorKind::AnswerTooLarge: return text;
  }
  return "Response: " + text;
}

}  // namespace tessalune::cloudflare_d1
