#include "actions/actions.hpp"

void ajaxRequests(ResponseWriter& w, const Request&) {
  w.setHeader(http::field::content_type, "application/json");
}
