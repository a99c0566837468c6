/*
 * Picks the message a user reads from the error's kind, adding the stored text for some kinds;
 * kinds with a fixed sentence ignore that text.
 */
#include "bigquery/error.hpp"

namespace tessalune::bigquery {

std::string BigQueryError::display() const {
  switch (kind_) {
    case BigQueryErrorKind::Auth: return "Auth error: " + text_;
    case BigQueryErrorKind::Client: return "Client error: " + text_;
    case BigQueryErrorKind::Api: return text_;
    case BigQueryErrorKind::MissingProjectId:
      return "Missing 'project_id': Please provide a 'Project ID' in the connection options, or ensure your JSON Key file "
             "contains a 'project_id' field";
    case BigQueryErrorKind::JsonKeyRequired: return "JSON Key file is required for authentication";
    case BigQueryErrorKind::AnswerTooLarge: return text_;
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case BigQueryErrorKind::JobNotCompleted: break;
  }
  return "Query job not completed or timeout";
}

}  // namespace tessalune::bigquery
